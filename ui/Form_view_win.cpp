// The Win32 view of a Form: one top-level window with a native child control per model control (buttons,
// statics, a read-only edit, a RichEdit), a tooltip for the hints, the notification-area icon and its popup menu.
// Every control carries its name as a window property ("Murmurel.Name", a global atom, so another process can
// read it too), and so do the hint ("Murmurel.Hint"), the picture ("Murmurel.Image") and the text colour
// ("Murmurel.Colour", the colour + 0x1000000); the top-level window carries "Murmurel.Form" (the form's class),
// and with a tray icon "Murmurel.TrayMenu" (the menu handle; each item's data is the atom of its name),
// "Murmurel.TrayHint" and "Murmurel.TrayMessage" (the icon's callback message: lParam WM_LBUTTONUP clicks the
// icon, WM_RBUTTONUP opens the menu, WM_CANCELMODE closes an open menu). Input goes to the model, whose
// handlers run under the application-wide error handler.
// One file: it is the one generic view of every window, and its parts (creation, changes, input, the tray icon,
// the properties) all work on the state behind its message handler.
#include <windows.h>
// After windows.h, which they need:
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/Form_view.h"
#include "ui/View_win.h"

namespace ui {
namespace {

constexpr win::ViewClass kViewClass{L"MurmurelForm", ICC_WIN95_CLASSES, COLOR_BTNFACE};
constexpr UINT kTrayMessage = WM_APP + 10;
constexpr int kFirstControlId = 100;
constexpr int kMargin = 8;
constexpr COLORREF kLinkColour = RGB(0, 80, 200);

// The message the shell broadcasts when its taskbar is created: Explorer restarted (and lost every icon), or it
// started after us. Registered once; 0 when the system has no such message.
UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

using win::Ascii;
using win::ReleaseAtomProperties;
using win::SetAtomProperty;
using win::ThisModule;
using win::Wide;

class Win32FormView final : public FormView, private win::ViewWindow {
 public:
  explicit Win32FormView(Form& form) : ViewWindow(form.ClassName()), form_(form) {}
  ~Win32FormView() override;

  bool Create();

  void ControlChanged(const Control& control) override;
  void CaptionChanged() override { SetWindowTextW(window_, Wide(form_.Caption()).c_str()); }
  void VisibilityChanged() override;
  void TextPrepended(const Control& control, const TextRun& run) override;
  void BringToFront() override;
  void* Handle() const override { return window_; }

 private:
  struct Child {
    std::string name;
    ControlKind kind;
    HWND window = nullptr;
    int id = 0;
    HBITMAP bitmap = nullptr;
    UINT menu_id = 0;
  };

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void CreateChild(const Control& control, size_t index);
  void ApplyImage(Child& child, const Control& control);
  void UpdateTray(DWORD action);
  void ShowTrayMenu();
  void Layout();
  void CentreWindow();
  const Child* ChildByWindow(HWND window) const;
  Child* ChildByName(std::string_view name);
  SIZE TextSize(const Control& control) const;
  DWORD WindowStyle() const;
  DWORD WindowExStyle() const;

  Form& form_;
  HWND tooltip_ = nullptr;
  HMENU tray_menu_ = nullptr;
  HICON icon_big_ = nullptr;
  HICON icon_small_ = nullptr;
  HFONT font_ = nullptr;
  HFONT link_font_ = nullptr;
  HBRUSH window_brush_ = nullptr;
  bool tray_added_ = false;
  bool in_layout_ = false;
  std::vector<Child> children_;
  std::wstring tip_buffer_;
};

// ---- Creation ----

DWORD Win32FormView::WindowStyle() const {
  switch (form_.Style().border) {
    case FormStyle::kSizeableTool:
      return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
    case FormStyle::kDialog:
      return WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    case FormStyle::kSingle:
    default:
      return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  }
}

DWORD Win32FormView::WindowExStyle() const {
  DWORD style = 0;
  if (form_.Style().border == FormStyle::kSizeableTool) style |= WS_EX_TOOLWINDOW;
  if (form_.Style().border == FormStyle::kDialog) style |= WS_EX_DLGMODALFRAME;
  if (form_.Style().always_on_top) style |= WS_EX_TOPMOST;
  return style;
}

bool Win32FormView::Create() {
  // RICHEDIT50W; loaded once and kept for the life of the process.
  if (!GetModuleHandleW(L"Msftedit.dll")) LoadLibraryW(L"Msftedit.dll");
  font_ = win::CreateUiFont();
  link_font_ = win::CreateUiFont(false, true);
  window_brush_ = CreateSolidBrush(GetSysColor(COLOR_WINDOW));

  // An owned window (the about box) stays above its owner and goes with it.
  if (!CreateViewWindow(kViewClass, WindowExStyle(), form_.Caption(), WindowStyle(), CW_USEDEFAULT, CW_USEDEFAULT, 400,
                        200, static_cast<HWND>(form_.Owner())))
    return false;
  SetAtomProperty(window_, L"Murmurel.Form", Ascii(form_.ClassName()));
  if (!form_.Style().icon.empty()) {
    const std::wstring icon = Wide(Ascii(form_.Style().icon));
    icon_big_ = static_cast<HICON>(LoadImageW(ThisModule(), icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0));
    icon_small_ = static_cast<HICON>(LoadImageW(ThisModule(), icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    if (icon_big_) SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
    if (icon_small_) SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
  }
  tooltip_ = win::CreateHintTooltip(window_);
  const auto& controls = form_.Controls();
  for (size_t i = 0; i < controls.size(); ++i) CreateChild(controls[i], i);
  Layout();
  CentreWindow();
  return true;
}

void Win32FormView::CreateChild(const Control& control, size_t index) {
  Child child{control.name, control.kind};
  child.id = kFirstControlId + static_cast<int>(index);
  const std::wstring text = Wide(control.text);
  DWORD style = WS_CHILD | (control.visible ? WS_VISIBLE : 0);
  const wchar_t* window_class = nullptr;
  switch (control.kind) {
    case ControlKind::kButton:
      window_class = WC_BUTTONW;
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::kImageButton:
      window_class = WC_BUTTONW;
      style |= BS_PUSHBUTTON | BS_BITMAP | WS_TABSTOP;
      break;
    case ControlKind::kLabel:
    case ControlKind::kLinkLabel:
      window_class = WC_STATICW;
      style |= SS_LEFT | SS_NOTIFY | SS_NOPREFIX;
      break;
    case ControlKind::kPicture:
      window_class = WC_STATICW;
      style |= SS_BITMAP;
      break;
    case ControlKind::kMemo:
      window_class = WC_EDITW;
      style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER;
      break;
    case ControlKind::kRichText:
      window_class = MSFTEDIT_CLASS;
      style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER;
      break;
    case ControlKind::kMenuItem: {
      if (!tray_menu_) {
        tray_menu_ = CreatePopupMenu();
        SetPropW(window_, L"Murmurel.TrayMenu", tray_menu_);
      }
      child.menu_id = static_cast<UINT>(child.id);
      AppendMenuW(tray_menu_, MF_STRING | (control.enabled ? 0 : MF_GRAYED), child.menu_id, text.c_str());
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_DATA;
      info.dwItemData = GlobalAddAtomW(Wide(Ascii(control.name)).c_str());
      SetMenuItemInfoW(tray_menu_, child.menu_id, FALSE, &info);
      children_.push_back(child);
      return;
    }
    case ControlKind::kTrayIcon:
      // The shell's announcement reaches a process of higher integrity (a server run as administrator) too.
      if (TaskbarCreatedMessage()) ChangeWindowMessageFilterEx(window_, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
      children_.push_back(child);
      SetPropW(window_, L"Murmurel.TrayMessage", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(kTrayMessage)));
      SetAtomProperty(window_, L"Murmurel.TrayHint", control.hint);
      UpdateTray(NIM_ADD);
      return;
  }
  child.window =
      CreateWindowExW(0, window_class, text.c_str(), style, control.x, control.y, control.width, control.height,
                      window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(child.id)), ThisModule(), nullptr);
  if (!child.window) return;
  SendMessageW(child.window, WM_SETFONT,
               reinterpret_cast<WPARAM>(control.kind == ControlKind::kLinkLabel ? link_font_ : font_), FALSE);
  if (!control.enabled) EnableWindow(child.window, FALSE);
  SetAtomProperty(child.window, L"Murmurel.Name", Ascii(control.name));
  SetAtomProperty(child.window, L"Murmurel.Hint", control.hint);
  SetPropW(child.window, L"Murmurel.Colour",
           reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(control.colour | 0x1000000)));
  if (control.kind == ControlKind::kRichText) {
    SendMessageW(child.window, EM_EXLIMITTEXT, 0, 64 * 1024 * 1024);
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_COLOR;
    format.yHeight = 8 * 20;  // twips
    format.bCharSet = RUSSIAN_CHARSET;
    format.crTextColor = control.colour;
    lstrcpynW(format.szFaceName, L"Tahoma", LF_FACESIZE);
    SendMessageW(child.window, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
  }
  if (tooltip_) win::AddHintTools(tooltip_, window_, child.window, static_cast<UINT_PTR>(child.id));
  ApplyImage(child, control);
  children_.push_back(child);
}

// Our pictures are drawn on the light grey 192,192,192: it becomes the desktop's face colour, so that a glyph
// sits on its button and the logo on its window as if transparent (LR_LOADMAP3DCOLORS does this only for bitmaps
// with a colour table).
void ShowFaceColour(HBITMAP bitmap) {
  DIBSECTION section{};
  if (GetObjectW(bitmap, sizeof(section), &section) != sizeof(section) || !section.dsBm.bmBits) return;
  const int bytes_per_pixel = section.dsBm.bmBitsPixel / 8;
  if (bytes_per_pixel != 3 && bytes_per_pixel != 4) return;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  auto* bits = static_cast<BYTE*>(section.dsBm.bmBits);
  for (int y = 0; y < section.dsBm.bmHeight; ++y) {
    BYTE* pixel = bits + static_cast<size_t>(y) * static_cast<size_t>(section.dsBm.bmWidthBytes);
    for (int x = 0; x < section.dsBm.bmWidth; ++x, pixel += bytes_per_pixel) {
      if (pixel[0] != 192 || pixel[1] != 192 || pixel[2] != 192) continue;
      pixel[0] = GetBValue(face), pixel[1] = GetGValue(face), pixel[2] = GetRValue(face);
    }
  }
}

void Win32FormView::ApplyImage(Child& child, const Control& control) {
  if (control.kind != ControlKind::kImageButton && control.kind != ControlKind::kPicture) return;
  HBITMAP bitmap = nullptr;
  if (!control.image.empty()) {
    bitmap = static_cast<HBITMAP>(
        LoadImageW(ThisModule(), Wide(Ascii(control.image)).c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (bitmap) ShowFaceColour(bitmap);
  }
  const UINT message = control.kind == ControlKind::kImageButton ? BM_SETIMAGE : STM_SETIMAGE;
  SendMessageW(child.window, message, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  if (child.bitmap) DeleteObject(child.bitmap);
  child.bitmap = bitmap;
  SetAtomProperty(child.window, L"Murmurel.Image", Ascii(control.image));
  if (control.kind == ControlKind::kPicture && control.width > 0)
    SetWindowPos(child.window, nullptr, control.x, control.y, control.width, control.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormView::UpdateTray(DWORD action) {
  const Control* control = nullptr;
  for (const Control& c : form_.Controls())
    if (c.kind == ControlKind::kTrayIcon) control = &c;
  if (!control) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = 1;
  if (action == NIM_DELETE) {
    Shell_NotifyIconW(NIM_DELETE, &data);
    tray_added_ = false;
    return;
  }
  data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_small_ ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_small_;
  lstrcpynW(data.szTip, Wide(control->hint).c_str(), static_cast<int>(std::size(data.szTip)));
  // An add that the shell refuses because it still holds the icon (a TaskbarCreated without a restart) leaves it
  // held: a modify tells.
  if (action == NIM_ADD || !tray_added_)
    tray_added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  else
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

Win32FormView::~Win32FormView() {
  if (tray_added_) UpdateTray(NIM_DELETE);
  if (window_) {
    DetachWindow();
    for (const Child& child : children_)
      if (child.window) ReleaseAtomProperties(child.window);
    ReleaseAtomProperties(window_);
    DestroyWindow(window_);
  }
  if (tray_menu_) {
    const int count = GetMenuItemCount(tray_menu_);
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_DATA;
      if (GetMenuItemInfoW(tray_menu_, static_cast<UINT>(i), TRUE, &info) && info.dwItemData)
        GlobalDeleteAtom(static_cast<ATOM>(info.dwItemData));
    }
    DestroyMenu(tray_menu_);
  }
  for (const Child& child : children_)
    if (child.bitmap) DeleteObject(child.bitmap);
  if (icon_big_) DestroyIcon(icon_big_);
  if (icon_small_) DestroyIcon(icon_small_);
  if (font_) DeleteObject(font_);
  if (link_font_) DeleteObject(link_font_);
  if (window_brush_) DeleteObject(window_brush_);
}

// ---- Layout ----

SIZE Win32FormView::TextSize(const Control& control) const {
  SIZE size{0, 0};
  HDC dc = GetDC(window_);
  if (!dc) return size;
  HGDIOBJ old = SelectObject(dc, control.kind == ControlKind::kLinkLabel ? link_font_ : font_);
  const std::wstring text = Wide(control.text);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window_, dc);
  return size;
}

// Labels take the width of their text; the window takes the size of its content (at least its minimum), unless
// the form fixes it; stretched controls take the client width (a rich text fills the client area).
void Win32FormView::Layout() {
  if (in_layout_) return;  // sizing the window sends WM_SIZE, which lays out again
  in_layout_ = true;
  const FormStyle& style = form_.Style();
  int client_width = style.width;
  int client_height = style.height;
  if (!client_width || !client_height) {
    int right = 0, bottom = 0;
    for (const Control& control : form_.Controls()) {
      if (control.kind == ControlKind::kMenuItem || control.kind == ControlKind::kTrayIcon) continue;
      int width = control.width;
      if (control.kind == ControlKind::kLabel || control.kind == ControlKind::kLinkLabel)
        width = std::max<int>(width, TextSize(control).cx + 2);
      if (!control.stretch) right = std::max(right, control.x + width + kMargin);
      bottom = std::max(bottom, control.y + control.height + kMargin);
    }
    if (!client_width) client_width = std::max(style.min_width, right);
    if (!client_height) client_height = std::max(style.min_height, bottom);
    RECT frame{0, 0, client_width, client_height};
    AdjustWindowRectEx(&frame, WindowStyle(), FALSE, WindowExStyle());
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (!IsWindowVisible(window_)) {
    RECT frame{0, 0, client_width, client_height};
    AdjustWindowRectEx(&frame, WindowStyle(), FALSE, WindowExStyle());
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT client{};
  GetClientRect(window_, &client);
  const auto& controls = form_.Controls();
  for (size_t i = 0; i < controls.size() && i < children_.size(); ++i) {
    const Control& control = controls[i];
    HWND child = children_[i].window;
    if (!child) continue;
    int x = control.x, y = control.y, width = control.width, height = control.height;
    if (control.kind == ControlKind::kLabel || control.kind == ControlKind::kLinkLabel) {
      const SIZE text = TextSize(control);
      width = std::max<int>(width, text.cx + 2);
      height = std::max<int>(height, text.cy);
    }
    if (control.stretch && control.kind == ControlKind::kRichText) {
      x = 0, y = 0, width = client.right, height = client.bottom;
    } else if (control.stretch) {
      width = client.right - 2 * control.x;
    }
    SetWindowPos(child, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (tooltip_) win::MoveHintTool(tooltip_, window_, child, static_cast<UINT_PTR>(children_[i].id));
  }
  in_layout_ = false;
}

void Win32FormView::CentreWindow() {
  win::CentreWindow(window_, static_cast<HWND>(form_.CentreOn()));
}

// ---- Changes from the model ----

Win32FormView::Child* Win32FormView::ChildByName(std::string_view name) {
  for (Child& child : children_)
    if (child.name == name) return &child;
  return nullptr;
}

const Win32FormView::Child* Win32FormView::ChildByWindow(HWND window) const {
  for (const Child& child : children_)
    if (child.window == window) return &child;
  return nullptr;
}

void Win32FormView::ControlChanged(const Control& control) {
  Child* child = ChildByName(control.name);
  if (!child) return;
  const std::wstring text = Wide(control.text);
  if (control.kind == ControlKind::kMenuItem) {
    ModifyMenuW(tray_menu_, child->menu_id, MF_BYCOMMAND | MF_STRING | (control.enabled ? 0 : MF_GRAYED),
                child->menu_id, text.c_str());
    return;
  }
  if (control.kind == ControlKind::kTrayIcon) {
    SetAtomProperty(window_, L"Murmurel.TrayHint", control.hint);
    UpdateTray(NIM_MODIFY);
    return;
  }
  HWND window = child->window;
  if (!window) return;
  bool relayout = false;
  const int length = GetWindowTextLengthW(window);
  std::wstring current(static_cast<size_t>(length) + 1, L'\0');
  current.resize(static_cast<size_t>(GetWindowTextW(window, current.data(), length + 1)));
  if (current != text && control.kind != ControlKind::kRichText) {
    SetWindowTextW(window, text.c_str());
    if (control.kind == ControlKind::kLabel || control.kind == ControlKind::kLinkLabel) {
      // Only this label takes its new width; the whole window is laid out again only when it no longer fits.
      // (A count that changes a thousand times must not move every control each time.)
      const SIZE size = TextSize(control);
      const int width = std::max<int>(control.width, size.cx + 2);
      RECT rect{};
      GetWindowRect(window, &rect);
      if (rect.right - rect.left != width) {
        SetWindowPos(window, nullptr, 0, 0, width, std::max<int>(control.height, size.cy),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(window_, &client);
        relayout = control.x + width + kMargin > client.right;
      }
    }
  }
  if ((IsWindowEnabled(window) != FALSE) != control.enabled) EnableWindow(window, control.enabled);
  if (((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0) != control.visible)
    ShowWindow(window, control.visible ? SW_SHOWNA : SW_HIDE);
  SetAtomProperty(window, L"Murmurel.Hint", control.hint);
  SetPropW(window, L"Murmurel.Colour", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(control.colour | 0x1000000)));
  HANDLE image = GetPropW(window, L"Murmurel.Image");
  wchar_t image_name[256] = L"";
  if (image) GlobalGetAtomNameW(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(image)), image_name, 256);
  if (Wide(Ascii(control.image)) != image_name) ApplyImage(*child, control);
  InvalidateRect(window, nullptr, TRUE);
  if (relayout) Layout();
}

void Win32FormView::VisibilityChanged() {
  if (form_.Visible()) {
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
  } else {
    ShowWindow(window_, SW_HIDE);
  }
}

void Win32FormView::BringToFront() {
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
}

void Win32FormView::TextPrepended(const Control& control, const TextRun& run) {
  Child* child = ChildByName(control.name);
  if (!child || !child->window) return;
  // The selection to the empty range at 0, its colour, then the text replaces the selection.
  CHARRANGE start{0, 0};
  SendMessageW(child->window, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
  CHARFORMAT2W format{};
  format.cbSize = sizeof(format);
  format.dwMask = CFM_COLOR;
  format.crTextColor = run.colour;
  SendMessageW(child->window, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  const std::wstring text = Wide(run.text);
  SendMessageW(child->window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(child->window, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
  SendMessageW(child->window, EM_SCROLLCARET, 0, 0);
}

// ---- Input ----

void Win32FormView::ShowTrayMenu() {
  if (!tray_menu_) return;
  POINT point{};
  GetCursorPos(&point);
  // The window must be in front for the menu to close when the operator clicks elsewhere.
  SetForegroundWindow(window_);
  TrackPopupMenu(tray_menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, point.x, point.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

LRESULT Win32FormView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // A new taskbar holds none of the old icons: ours is added again.
  if (message == TaskbarCreatedMessage() && message != 0) {
    if (ChildByName("tray_icon")) UpdateTray(NIM_ADD);
    return 0;
  }
  // A dialog (the about box) closes with Esc and Enter, whether the host's loop hands us the keys or turns them
  // into IDCANCEL / IDOK.
  if (form_.Style().border == FormStyle::kDialog) {
    const bool key = message == WM_KEYDOWN && (wparam == VK_ESCAPE || wparam == VK_RETURN);
    const bool command = message == WM_COMMAND && lparam == 0 && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL);
    if (key || command) {
      form_.Close();
      return 0;
    }
  }
  // A click may end in the form's (and so this view's) destruction: after handing input to the model nothing
  // here touches the view again.
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      for (const Child& child : children_) {
        if (child.id != id) continue;
        const bool menu = child.kind == ControlKind::kMenuItem && lparam == 0;
        const bool clicked = (child.kind == ControlKind::kButton || child.kind == ControlKind::kImageButton)
                                 ? code == BN_CLICKED
                                 : (child.kind == ControlKind::kLinkLabel && code == STN_CLICKED);
        if (menu || clicked) {
          const std::string name = child.name;
          form_.Click(name);
        }
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      form_.Close();
      return 0;
    case kTrayMessage:
      if (lparam == WM_LBUTTONUP) {
        form_.Click("tray_icon");
      } else if (lparam == WM_RBUTTONUP || lparam == WM_CONTEXTMENU) {
        ShowTrayMenu();
      } else if (lparam == WM_CANCELMODE) {
        EndMenu();  // closes an open tray menu (the devhost's tray operation sends this)
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const Child* child = ChildByWindow(reinterpret_cast<HWND>(lparam));
      if (!child) break;
      const Control* control = form_.Find(child->name);
      if (child->kind == ControlKind::kMemo) {
        SetTextColor(dc, control ? control->colour : 0);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(window_brush_);
      }
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      if (child->kind == ControlKind::kLinkLabel) SetTextColor(dc, kLinkColour);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR: {
      const Child* child = ChildByWindow(reinterpret_cast<HWND>(wparam));
      if (child && child->kind == ControlKind::kLinkLabel) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
        return TRUE;
      }
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->code != TTN_GETDISPINFOW) break;
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
      tip_buffer_.clear();
      for (const Child& child : children_) {
        const bool match = (info->uFlags & TTF_IDISHWND) ? reinterpret_cast<UINT_PTR>(child.window) == header->idFrom
                                                         : static_cast<UINT_PTR>(child.id) == header->idFrom;
        if (!match) continue;
        const Control* control = form_.Find(child.name);
        if (control && control->visible) tip_buffer_ = Wide(control->hint);
        break;
      }
      info->lpszText = tip_buffer_.data();
      return 0;
    }
    case WM_GETMINMAXINFO: {
      const FormStyle& style = form_.Style();
      if (style.min_width || style.min_height) {
        RECT frame{0, 0, style.min_width, style.min_height};
        AdjustWindowRectEx(&frame, WindowStyle(), FALSE, WindowExStyle());
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = frame.right - frame.left;
        limits->ptMinTrackSize.y = frame.bottom - frame.top;
      }
      return 0;
    }
    case WM_SIZE:
      if (form_.Style().border == FormStyle::kSizeableTool) Layout();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<FormView> CreateFormView(Form& form) {
  auto view = std::make_unique<Win32FormView>(form);
  if (!view->Create()) return nullptr;
  return view;
}

}  // namespace ui
