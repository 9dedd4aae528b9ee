// The settings window's Win32 view: a fixed-size dialog-like window with the page list settings_list on the left,
// the controls of the page shown on the right and the button row at the bottom. Every control carries its name
// ("Murmurel.Name") and hint; the model decides texts, checks, enabled states and the page, the view draws them and
// hands the user's input back. It runs modally on the host thread (win::RunModalLoop), so the host's events and
// the clients go on being served while it is open.
#include <windows.h>
// After windows.h, which it needs:
#include <commctrl.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "ui/Main_form.h"
#include "ui/Settings_form.h"
#include "ui/View_win.h"
#include "ui/Windows.h"

namespace ui {
namespace {

using win::Wide;

// Shows the settings form in a Win32 window and passes the user's input back to it.
// ShowSettingsFormOnScreen builds the view on the stack, Create makes the controls listed by the
// form, and RunModal pumps messages until the view or the form is closed. Input arrives in
// HandleMessage, which calls the form; the form answers through ControlsChanged or PageChanged,
// and Draw copies its state into the controls. The view holds no settings of its own: form_ is the
// single source, and names and ids tie each child window to its control.
constexpr win::ViewClass kViewClass{L"MurmurelSettings", ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES, COLOR_BTNFACE};
constexpr char kWindowClass[] = "TSettingsForm";
constexpr int kListId = 99;
// Ids count up from here in the order of form_.controls(). They stay clear of the list's 99 and of
// the small standard ids such as IDCANCEL (2), which HandleMessage treats as Escape.
constexpr int kFirstControlId = 100;
constexpr int kPageLeft = 158;  // the pages' left edge in the client area
constexpr int kEditWidth = 260;

// One row of the layout table, matched to a model control by name. In the button row y is negative
// and counts up from the client area's bottom edge: -33 with a height of 25 leaves 8 pixels below
// the button.
struct Place {
  const char16_t* name;
  int x, y, width, height;  // x relative to the page's left edge, except for the button row (from the right)
};

// Where each control sits on its page (the button row: x counted from the client area's right edge).
constexpr Place kPlaces[] = {
    {u"db_title_label", 0, 8, 360, 16},
    {u"images_title_label", 0, 8, 360, 16},
    {u"add_title_label", 0, 8, 360, 16},
    {u"db_host_label", 0, 36, 200, 14},
    {u"db_host_edit", 0, 52, kEditWidth, 21},
    {u"db_name_label", 0, 80, 200, 14},
    {u"db_name_edit", 0, 96, kEditWidth, 21},
    {u"db_user_label", 0, 124, 200, 14},
    {u"db_user_edit", 0, 140, kEditWidth, 21},
    {u"db_pass_label", 0, 168, 200, 14},
    {u"db_pass_edit", 0, 184, kEditWidth, 21},
    {u"db_prf_label", 0, 212, 200, 14},
    {u"db_prf_edit", 0, 228, kEditWidth, 21},
    {u"test_conn_but", 0, 264, 130, 25},
    {u"cr_db_struct_btn", 138, 264, 170, 25},
    {u"image_folder_label", 0, 36, 200, 14},
    {u"image_folder_edit", 0, 52, 270, 21},
    {u"choose_folder_button", 278, 51, 80, 23},
    {u"images_total_label", 0, 88, 120, 14},
    {u"images_count_lbl", 128, 88, 80, 14},
    {u"clear_images_button", 0, 110, 90, 25},
    {u"file_log_check", 0, 36, 360, 20},
    {u"log_notifications_check", 0, 60, 360, 20},
    {u"auto_start_check", 0, 84, 360, 20},
    {u"show_work_time_check", 0, 108, 360, 20},
    {u"check_version_check", 0, 132, 360, 20},
    {u"auto_update_check", 16, 156, 344, 20},
    {u"ok_btn", 264, -33, 80, 25},
    {u"cancel_btn", 176, -33, 80, 25},
    {u"save_btn", 88, -33, 80, 25},
};

// Linear search by exact name. Null means the table has no place for the control, and CreateChild
// then makes no window for it.
const Place* PlaceOf(std::u16string_view name) {
  for (const Place& place : kPlaces)
    if (place.name == name) return &place;
  return nullptr;
}

std::string Narrow(std::u16string_view text) {
  return std::string(text.begin(), text.end());  // control names are ASCII
}

// Lives for one modal run and must not outlast form_, which it holds by reference. SettingsView is
// the side the form calls; ViewWindow is the side Windows calls and is inherited privately.
class Win32SettingsView final : public SettingsView, private win::ViewWindow {
 public:
  explicit Win32SettingsView(TSettingsForm& form) : ViewWindow(kWindowClass), form_(form) {}
  ~Win32SettingsView() override;
  bool Create();
  void RunModal();

  // Both notices lead to the same full redraw, which is cheap because Draw touches texts, enabled
  // states and visibility only where they differ.
  void ControlsChanged() override { Draw(); }
  void PageChanged() override { Draw(); }
  void Focus() override;
  // Only sets a flag, so it can be called from inside a control's handler: the window stays alive
  // until the modal loop has ended and the view is destroyed.
  void Close() override { closed_ = true; }
  void* WindowHandle() const override { return window_; }

 private:
  // Links a window to its model control: Windows reports the id or the handle, and the form is
  // asked by name.
  struct Child {
    std::u16string name;
    HWND window = nullptr;
    int id = 0;
  };

  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void CreateChild(const SettingsControl& control, int id, const RECT& client);
  void Draw();
  const Child* ChildById(int id) const;
  const Child* ChildByWindow(HWND window) const;
  std::u16string WindowText(HWND window) const;

  TSettingsForm& form_;
  HWND list_ = nullptr;
  HWND tooltip_ = nullptr;
  HFONT font_ = nullptr;
  HFONT title_font_ = nullptr;
  std::vector<Child> children_;
  bool closed_ = false;
  bool drawing_ = false;  // the view sets the edits' texts: their change notices are not the user's typing
  // A member because the tooltip reads the text through a pointer after WM_NOTIFY has returned.
  std::wstring tip_buffer_;
};

// Builds the window while it is still hidden; RunModal shows it. On false the destructor still
// frees the fonts, so the caller just drops the view.
bool Win32SettingsView::Create() {
  font_ = win::CreateUiFont();
  title_font_ = win::CreateUiFont(true);
  TMainForm* main = MainForm();
  HWND owner = main ? static_cast<HWND>(main->Handle()) : nullptr;
  // Fixed size, frame included.
  if (!CreateViewWindow(kViewClass, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kSettingsCaption,
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        kSettingsWidth, kSettingsHeight, owner))
    return false;
  win::SetAtomProperty(window_, L"Murmurel.Form", win::Ascii(kWindowClass));
  RECT client{};
  GetClientRect(window_, &client);
  tooltip_ = win::CreateHintTooltip(window_);

  // The list ends 41 pixels above the bottom, 8 above the button row, which starts at 33.
  // LBS_NOTIFY without LBS_SORT keeps the items in the order they are added, so a list index can
  // serve as the form's page number.
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTBOXW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 8, 8,
                          kPageLeft - 16, client.bottom - 8 - 41, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), win::ThisModule(), nullptr);
  SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (const SettingsPageInfo& page : kSettingsPageInfo)
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(page.item).c_str()));
  win::NameControl(list_, "settings_list");

  int id = kFirstControlId;
  // The id advances even when CreateChild makes no window, so an id always reflects the control's
  // position in form_.controls().
  for (const SettingsControl& control : form_.controls()) CreateChild(control, id++, client);
  // Children are created without WS_VISIBLE; this first draw fills them in and shows those the
  // form reports as visible.
  Draw();
  win::CentreWindow(window_, owner);
  return true;
}

// Makes one child window, hidden and without text. A control with no place or whose window could
// not be created is left out of children_, so Draw and HandleMessage never meet a null handle.
void Win32SettingsView::CreateChild(const SettingsControl& control, int id, const RECT& client) {
  const Place* place = PlaceOf(control.name);
  if (!place) return;
  int x = kPageLeft + place->x, y = place->y;
  // A negative page marks the button row, which is placed from the bottom right corner. With a
  // client area of 540 by 400, ok_btn lands at x = 540 - 264 = 276 and y = 400 - 33 = 367.
  if (control.page < 0) x = client.right - place->x, y = client.bottom + place->y;
  DWORD style = WS_CHILD;
  DWORD ex_style = 0;
  const wchar_t* window_class = WC_STATICW;
  switch (control.kind) {
    case SettingsControlKind::kLabel:
      // SS_NOTIFY makes a label take part in mouse hit testing, which its tooltip needs.
      // SS_NOPREFIX shows an ampersand as it is.
      style |= SS_LEFTNOWORDWRAP | SS_NOTIFY | SS_NOPREFIX;
      break;
    case SettingsControlKind::kEdit:
    case SettingsControlKind::kPasswordEdit:
      window_class = WC_EDITW;
      style |= WS_TABSTOP | ES_AUTOHSCROLL | (control.kind == SettingsControlKind::kPasswordEdit ? ES_PASSWORD : 0);
      ex_style = WS_EX_CLIENTEDGE;
      break;
    case SettingsControlKind::kButton:
      window_class = WC_BUTTONW;
      style |= WS_TABSTOP | (control.name == u"ok_btn" ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      break;
    case SettingsControlKind::kCheckBox:
      // The model toggles it: the box itself does not.
      window_class = WC_BUTTONW;
      // BS_CHECKBOX rather than BS_AUTOCHECKBOX: a click only sends BN_CLICKED, the form changes
      // its state, and Draw sets the mark.
      style |= WS_TABSTOP | BS_CHECKBOX;
      break;
  }
  HWND child = CreateWindowExW(ex_style, window_class, L"", style, x, y, place->width, place->height, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win::ThisModule(), nullptr);
  if (!child) return;
  const bool title = control.name.ends_with(u"_title_label");
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(title ? title_font_ : font_), FALSE);
  if (control.kind == SettingsControlKind::kPasswordEdit) SendMessageW(child, EM_SETPASSWORDCHAR, kPasswordChar, 0);
  win::NameControl(child, Narrow(control.name), control.hint);
  // The tool for the control's area uses the control's own id, so WM_NOTIFY can find the child
  // with ChildById.
  if (tooltip_ && !control.hint.empty()) win::AddHintTools(tooltip_, window_, child, static_cast<UINT_PTR>(id));
  children_.push_back(Child{control.name, child, id});
}

// The order matters. Detaching first keeps the messages sent by DestroyWindow away from this
// half-destroyed object; the atoms are released while the handles are still valid; the fonts go
// last, when no control uses them.
Win32SettingsView::~Win32SettingsView() {
  if (window_) {
    DetachWindow();
    for (const Child& child : children_) win::ReleaseAtomProperties(child.window);
    if (list_) win::ReleaseAtomProperties(list_);
    win::ReleaseAtomProperties(window_);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
  if (title_font_) DeleteObject(title_font_);
}

// Reads the text into a buffer with room for the terminator, then cuts it to the length really
// copied: for "abc" the length is 3, the buffer 4 and the result 3. An empty window gives an empty
// string.
std::u16string Win32SettingsView::WindowText(HWND window) const {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return std::u16string(text.begin(), text.end());
}

// Everything from the model: the page shown, texts, checks and enabled states.
void Win32SettingsView::Draw() {
  // SetWindowTextW on an edit sends EN_CHANGE before it returns. While this flag is set
  // HandleMessage ignores that notice, so the model's own text is not fed back to it as typing.
  drawing_ = true;
  if (static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0)) != form_.page())
    SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(form_.page()), 0);
  for (const Child& child : children_) {
    const SettingsControl* control = form_.Control(child.name);
    if (!control) continue;
    // Equal text is left alone: setting it again would move the caret to the start while the user
    // types, since a keystroke can lead back here through the form.
    if (WindowText(child.window) != control->text) SetWindowTextW(child.window, Wide(control->text).c_str());
    if (control->kind == SettingsControlKind::kCheckBox)
      SendMessageW(child.window, BM_SETCHECK, control->checked ? BST_CHECKED : BST_UNCHECKED, 0);
    if ((IsWindowEnabled(child.window) != FALSE) != control->enabled) EnableWindow(child.window, control->enabled);
    const bool visible = form_.Visible(child.name);
    // Tests the child's own WS_VISIBLE bit, not IsWindowVisible, which is also false while the
    // parent is hidden, as it is during the first draw. SW_SHOWNA shows the control without
    // activating it.
    if (((GetWindowLongW(child.window, GWL_STYLE) & WS_VISIBLE) != 0) != visible)
      ShowWindow(child.window, visible ? SW_SHOWNA : SW_HIDE);
  }
  drawing_ = false;
}

void Win32SettingsView::Focus() {
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
}

// Returns once the view or the form is closed, or when the loop itself breaks off. The window is
// only hidden here; the destructor destroys it.
void Win32SettingsView::RunModal() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  TMainForm* main = MainForm();
  win::RunModalLoop(window_, main ? static_cast<HWND>(main->Handle()) : nullptr,
                    [this] { return closed_ || form_.closed(); });
  ShowWindow(window_, SW_HIDE);
}

const Win32SettingsView::Child* Win32SettingsView::ChildById(int id) const {
  for (const Child& child : children_)
    if (child.id == id) return &child;
  return nullptr;
}

const Win32SettingsView::Child* Win32SettingsView::ChildByWindow(HWND window) const {
  for (const Child& child : children_)
    if (child.window == window) return &child;
  return nullptr;
}

// Called through ViewWindow::Procedure. Handlers that return 0 end the message here; a break
// passes it on to DefWindowProcW.
LRESULT Win32SettingsView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == IDCANCEL) {  // Escape
        form_.cancel_btnClick();
        return 0;
      }
      if (id == kListId) {
        if (code == LBN_SELCHANGE) {
          // The selection has already moved when LBN_SELCHANGE arrives, so the list gives the new
          // index.
          const int index = static_cast<int>(SendMessageW(list_, LB_GETCURSEL, 0, 0));
          RunGuarded("TListBox settings_list", [&] { form_.settings_listClick(index); });
        }
        return 0;
      }
      const Child* child = ChildById(id);
      if (!child) break;
      const SettingsControl* control = form_.Control(child->name);
      if (!control) return 0;
      const std::u16string name = child->name;  // the handlers may redraw
      // What escapes a control's handler is reported with the control's class and name.
      const std::string element = platform::Utf16ToUtf8(name);
      // Only edits send EN_CHANGE. BN_CLICKED has the value 0, which a label with SS_NOTIFY also
      // sends for its click, so the control's kind is checked below and label clicks do nothing.
      if (code == EN_CHANGE && !drawing_) {
        const std::u16string text = WindowText(child->window);
        RunGuarded("TEdit " + element, [&] { form_.SetEditText(name, text); });
      } else if (code == BN_CLICKED) {
        if (control->kind == SettingsControlKind::kCheckBox)
          RunGuarded("TCheckBox " + element, [&] { form_.ClickCheckBox(name); });
        else if (control->kind == SettingsControlKind::kButton)
          RunGuarded("TButton " + element, [&] { form_.ClickButton(name); });
      }
      return 0;
    }
    // Hints are fetched at the moment a tooltip is about to show. AddHintTools registers two tools
    // per control: one identified by window handle (TTF_IDISHWND), the other by control id.
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->code != TTN_GETDISPINFOW) break;
      auto* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
      const Child* child = (info->uFlags & TTF_IDISHWND) ? ChildByWindow(reinterpret_cast<HWND>(header->idFrom))
                                                         : ChildById(static_cast<int>(header->idFrom));
      tip_buffer_.clear();
      // Controls of different pages share the same area of the window, so one on a page not shown
      // gives empty text, for which no tooltip appears.
      if (child && form_.Visible(child->name))
        if (const SettingsControl* control = form_.Control(child->name)) tip_buffer_ = Wide(control->hint);
      info->lpszText = tip_buffer_.data();
      return 0;
    }
    case WM_CLOSE:
      // Closing counts as cancelling. Returning 0 keeps DefWindowProcW from destroying the window,
      // which the view still owns.
      form_.cancel_btnClick();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

// Gives ShowSettingsForm a modal loop that runs a Win32 view on the form. If the window cannot be
// created the loop returns at once and the form never gets a view.
void ShowSettingsFormOnScreen() {
  ShowSettingsForm([](TSettingsForm& form) {
    Win32SettingsView view(form);
    if (!view.Create()) return;
    form.SetView(&view);
    // The form forgets the view however the modal loop ends, before the view is destroyed.
    struct ForgetView {
      // Declared after view, so it is destroyed before it, also when an exception leaves RunModal.
      TSettingsForm& form;
      ~ForgetView() { form.SetView(nullptr); }
    } forget_view{form};
    view.RunModal();
  });
}

}  // namespace ui
