// What the Win32 views share (ui/View_win.h): the one window procedure and class registration of every view's
// top-level window, and the small helpers (texts, fonts, name and hint properties, tooltips, placing, the modal loop).
#include "ui/View_win.h"

// After windows.h (View_win.h), which it needs:
#include <commctrl.h>

#include <algorithm>

#include "ui/Form.h"
#include "ui/Windows.h"

namespace ui::win {

// Connects C++ view objects to top-level windows and gives the views their shared helpers.
// CreateViewWindow registers the class and passes the object to Windows; Procedure stores it with
// the window and hands later messages to HandleMessage until DetachWindow cuts the link. Names and
// hints are kept as global atoms in window properties, so ReleaseAtomProperties has to run before
// a window is destroyed. RunModalLoop pumps the thread's messages until its condition holds, and
// UnregisterViewClasses removes the classes at the end.
std::wstring Wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::u16string Ascii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// Finds the module that contains this very function: in a plug-in that is the library, while
// GetModuleHandleW(nullptr) would give the host's executable. The reference count is left
// unchanged, so nothing has to be freed.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// ---- The base of the views' windows ----

namespace {

// The names of the classes registered by this library, for UnregisterViewClasses (main thread only).
constexpr size_t kMaxViewClasses = 8;
const wchar_t* g_registered_classes[kMaxViewClasses] = {};

// Names are compared by pointer and kept without a copy, so a view must pass the same string with
// static lifetime each time.
void RememberViewClass(const wchar_t* name) {
  for (const wchar_t*& slot : g_registered_classes) {
    if (slot == name) return;
    if (!slot) {
      slot = name;
      return;
    }
  }
}

// True when the class exists afterwards (also when it existed before: a second window of the view).
bool RegisterViewClass(const ViewClass& view_class, WNDPROC procedure) {
  RememberViewClass(view_class.name);
  INITCOMMONCONTROLSEX controls{sizeof(controls), view_class.common_controls};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ThisModule();
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A window class takes a system colour as its index plus one, since index 0 would otherwise read
  // as no brush: COLOR_BTNFACE, 15, becomes 16.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(view_class.background + 1));
  window_class.lpszClassName = view_class.name;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool ViewWindow::CreateViewWindow(const ViewClass& view_class, DWORD ex_style, std::u16string_view caption, DWORD style,
                                  int x, int y, int width, int height, HWND owner) {
  if (!RegisterViewClass(view_class, &ViewWindow::Procedure)) return false;
  // The last argument carries this object to WM_NCCREATE. window_ is set only when the call
  // returns, so messages sent during creation get default handling in Procedure.
  window_ = CreateWindowExW(ex_style, view_class.name, Wide(caption).c_str(), style, x, y, width, height, owner,
                            nullptr, ThisModule(), this);
  return window_ != nullptr;
}

// To be called before DestroyWindow in a view's destructor: HandleMessage is virtual and must not
// be reached once the derived part is being destroyed.
void ViewWindow::DetachWindow() {
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
}

// The procedure of every view class. The object pointer is stored at WM_NCCREATE; messages that
// come earlier, during creation or after DetachWindow go to DefWindowProcW.
LRESULT CALLBACK ViewWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<ViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!view || !view->window_) return DefWindowProcW(window, message, wparam, lparam);
  // One reference in the handler, so that the std::function holds it without an allocation per message.
  struct Call {
    ViewWindow* view;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result;
  } call{view, message, wparam, lparam, 0};
  RunGuarded(view->window_class_,
             [&call] { call.result = call.view->HandleMessage(call.message, call.wparam, call.lparam); });
  // Stays 0 if the handler did not run to its end.
  return call.result;
}

// ---- Helpers ----

HFONT CreateUiFont(bool bold, bool underline) {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // Converts 8 points to pixels: at 96 dpi 8 * 96 / 72 rounds to 11, at 144 dpi it is 16. The
  // minus sign asks for character height, without internal leading.
  return CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline ? TRUE : FALSE, FALSE,
                     RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

// Replaces the property's text. The old atom is deleted first, as global atoms outlive the window
// and even the process; empty text just removes the property.
void SetAtomProperty(HWND window, const wchar_t* property, std::u16string_view text) {
  if (HANDLE old = RemovePropW(window, property)) GlobalDeleteAtom(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(old)));
  if (text.empty()) return;
  // A global atom's string holds at most 255 characters.
  std::wstring value = Wide(text.substr(0, 255));
  const ATOM atom = GlobalAddAtomW(value.c_str());
  if (atom) SetPropW(window, property, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(atom)));
}

void ReleaseAtomProperties(HWND window) {
  for (const wchar_t* property :
       {L"Murmurel.Name", L"Murmurel.Hint", L"Murmurel.Image", L"Murmurel.Form", L"Murmurel.TrayHint"}) {
    if (HANDLE old = RemovePropW(window, property))
      GlobalDeleteAtom(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(old)));
  }
  // These properties are not treated as atoms, so they are only removed; deleting their values as
  // atoms could free someone else's.
  for (const wchar_t* property : {L"Murmurel.Colour", L"Murmurel.TrayMenu", L"Murmurel.TrayMessage",
                                  L"Murmurel.PopupMenu", L"Murmurel.RowMessage"})
    RemovePropW(window, property);
}

void NameControl(HWND control, std::string_view name, std::u16string_view hint) {
  SetAtomProperty(control, L"Murmurel.Name", Ascii(name));
  SetAtomProperty(control, L"Murmurel.Hint", hint);
}

HWND CreateHintTooltip(HWND window) {
  HWND tooltip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, ThisModule(), nullptr);
  // Setting a maximum width also lets the tooltip break long hints into several lines.
  if (tooltip) SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 320);
  return tooltip;
}

namespace {
RECT ChildRect(HWND parent, HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  // Passing 2 points converts both corners of the rectangle from screen to parent coordinates.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}
}  // namespace

// Registers the child twice: as a window, and as an area of the parent. A disabled child gets no
// mouse messages, they go to the parent, so the area tool is what shows its hint. Both ask for
// their text through TTN_GETDISPINFOW.
void AddHintTools(HWND tooltip, HWND parent, HWND child, UINT_PTR id) {
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;  // accepted by every comctl32 version
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = parent;
  tool.uId = reinterpret_cast<UINT_PTR>(child);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  TOOLINFOW area{};
  area.cbSize = TTTOOLINFOW_V2_SIZE;
  area.uFlags = TTF_SUBCLASS;
  area.hwnd = parent;
  area.uId = id;
  area.rect = ChildRect(parent, child);
  area.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&area));
}

// Needed after the child moves: the area tool stores a fixed rectangle, while the window tool
// follows its window. The id must be the one given to AddHintTools.
void MoveHintTool(HWND tooltip, HWND parent, HWND child, UINT_PTR id) {
  TOOLINFOW area{};
  area.cbSize = TTTOOLINFOW_V2_SIZE;
  area.hwnd = parent;
  area.uId = id;
  area.rect = ChildRect(parent, child);
  SendMessageW(tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&area));
}

// Centres over a visible window, otherwise in the work area. A frame 400 wide over a window at 100
// that is 1000 wide goes to x = 100 + (1000 - 400) / 2 = 400.
void CentreWindow(HWND window, HWND on) {
  RECT area{};
  if (on && IsWindowVisible(on))
    GetWindowRect(on, &area);
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  x = std::max(0, x), y = std::max(0, y);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RunModalLoop(HWND window, HWND owner, const std::function<bool()>& done) {
  // Remembers whether this call disabled the owner, so an owner already disabled by an outer modal
  // loop stays disabled afterwards.
  const bool disable_owner = owner && IsWindow(owner) && IsWindowEnabled(owner);
  if (disable_owner) EnableWindow(owner, FALSE);
  MSG msg;
  while (!done()) {
    // No window filter: the messages of all the thread's windows are served, not just those of the
    // modal one.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      break;
    }
    // Handles Tab, Escape and the other dialog keys; a message it has processed must not be
    // dispatched again.
    if (window && IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled before the caller hides its window; otherwise Windows would have to
  // activate some other window.
  if (disable_owner && IsWindow(owner)) {
    EnableWindow(owner, TRUE);
    if (IsWindowVisible(owner)) SetActiveWindow(owner);
  }
}

}  // namespace ui::win

namespace ui {

// A slot is cleared only when its class is really gone, so the remaining names are kept for the
// next call.
void UnregisterViewClasses() {
  for (const wchar_t*& name : win::g_registered_classes) {
    // Fails harmlessly while a window of the class is still open; it is tried again at the next stop.
    if (name && UnregisterClassW(name, win::ThisModule())) name = nullptr;
  }
}

}  // namespace ui
