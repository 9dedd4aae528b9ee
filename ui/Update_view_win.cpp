// The update window's Win32 view (TUpdateForm): a tool window with padding 10, the current version, the checker's
// state, the progress bar with its right-aligned count, the new version (bold) and its changes (word-wrapped, with
// a scroll bar) in a framed box, and update_plugin_button. It is the update checker's modal runner: created for the
// model, shown, FormShow (the version check), then the modal loop on the host thread until it is closed; the
// runner's caller destroys the model.
#include <windows.h>
// After windows.h, which it needs:
#include <commctrl.h>

#include <algorithm>
#include <string>

#include "ui/Main_form.h"
#include "ui/Update_view.h"
#include "ui/View_win.h"
#include "update/Update_form.h"

namespace ui {
namespace {

using win::Wide;

constexpr win::ViewClass kViewClass{L"MurmurelUpdate", ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS, COLOR_BTNFACE};
constexpr char kWindowClass[] = "TUpdateForm";
constexpr int kPadding = 10;
constexpr int kClientWidth = 420, kClientHeight = 300;

enum ChildId : int {
  kCurrentVersion = 100,
  kCheckingState,
  kProgress,
  kDownloadingState,
  kScrollBox,
  kNewVersion,
  kNewVersionInfo,
  kButton,
};

class Win32UpdateView final : private win::ViewWindow {
 public:
  explicit Win32UpdateView(update::TUpdateForm& form) : ViewWindow(kWindowClass), form_(form) {}
  ~Win32UpdateView() override;
  bool Create();
  void RunModal();
  void End() { closed_ = true; }

 private:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  HWND Add(const wchar_t* window_class, const char* name, int id, DWORD style, DWORD ex_style, int x, int y, int width,
           int height, HFONT font);
  void Draw();

  update::TUpdateForm& form_;
  HWND current_version_ = nullptr, checking_state_ = nullptr, progress_ = nullptr, downloading_state_ = nullptr;
  HWND scroll_box_ = nullptr, new_version_ = nullptr, new_version_info_ = nullptr, button_ = nullptr;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  bool closed_ = false;
};

Win32UpdateView* g_view = nullptr;  // the open window; main thread only

HWND Win32UpdateView::Add(const wchar_t* window_class, const char* name, int id, DWORD style, DWORD ex_style, int x,
                          int y, int width, int height, HFONT font) {
  HWND child = CreateWindowExW(ex_style, window_class, L"", WS_CHILD | WS_VISIBLE | style, x, y, width, height, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win::ThisModule(), nullptr);
  if (!child) return nullptr;
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  win::NameControl(child, name);
  return child;
}

bool Win32UpdateView::Create() {
  font_ = win::CreateUiFont();
  bold_font_ = win::CreateUiFont(true);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD ex_style = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  // No owner: the update window is its own top-level window.
  if (!CreateViewWindow(kViewClass, ex_style, form_.caption, style, CW_USEDEFAULT, CW_USEDEFAULT,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr))
    return false;
  win::SetAtomProperty(window_, L"Murmurel.Form", win::Ascii(kWindowClass));
  const int width = kClientWidth - 2 * kPadding;
  int y = kPadding;
  current_version_ = Add(WC_STATICW, "current_version_label", kCurrentVersion, SS_LEFT | SS_NOPREFIX, 0, kPadding, y,
                         width, 16, font_);
  y += 20;
  checking_state_ =
      Add(WC_STATICW, "checking_state_label", kCheckingState, SS_LEFT | SS_NOPREFIX, 0, kPadding, y, width, 16, font_);
  y += 22;
  progress_ = Add(PROGRESS_CLASSW, "download_progress", kProgress, PBS_SMOOTH, 0, kPadding, y, width, 16, font_);
  SendMessageW(progress_, PBM_SETSTEP, 1, 0);
  y += 18;
  downloading_state_ = Add(WC_STATICW, "downloading_state_label", kDownloadingState, SS_RIGHT | SS_NOPREFIX, 0,
                           kPadding, y, width, 16, font_);
  y += 22;
  const int button_height = 25;
  const int box_height = kClientHeight - kPadding - button_height - 8 - y;
  // The scroll box: a frame holding the bold version line and the changes, which scroll when they are long.
  scroll_box_ = Add(WC_STATICW, "new_version_scroll", kScrollBox, SS_LEFT | WS_CLIPSIBLINGS, WS_EX_STATICEDGE, kPadding,
                    y, width, box_height, font_);
  new_version_ = Add(WC_STATICW, "new_version_label", kNewVersion, SS_LEFT | SS_NOPREFIX, 0, kPadding + 6, y + 6,
                     width - 12, 16, bold_font_);
  new_version_info_ =
      Add(WC_EDITW, "new_version_info_label", kNewVersionInfo, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL,
          0, kPadding + 6, y + 24, width - 12, box_height - 30, font_);
  // Under the two it holds; it does not paint over them.
  SetWindowPos(scroll_box_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  button_ = Add(WC_BUTTONW, "update_plugin_button", kButton, BS_PUSHBUTTON | WS_TABSTOP, 0,
                kClientWidth - kPadding - 100, kClientHeight - kPadding - button_height, 100, button_height, font_);
  TMainForm* main = MainForm();
  win::CentreWindow(window_, main ? static_cast<HWND>(main->Handle()) : nullptr);
  form_.window_handle = window_;
  form_.on_change = [this] { Draw(); };
  Draw();
  return true;
}

Win32UpdateView::~Win32UpdateView() {
  if (g_view == this) g_view = nullptr;
  form_.on_change = nullptr;
  form_.window_handle = nullptr;
  if (window_) {
    DetachWindow();
    for (HWND child : {current_version_, checking_state_, progress_, downloading_state_, scroll_box_, new_version_,
                       new_version_info_, button_})
      if (child) win::ReleaseAtomProperties(child);
    win::ReleaseAtomProperties(window_);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
  if (bold_font_) DeleteObject(bold_font_);
}

void SetText(HWND window, const std::u16string& text) {
  if (!window) return;
  const std::wstring wide = Wide(text);
  const int length = GetWindowTextLengthW(window);
  std::wstring current(static_cast<size_t>(length) + 1, L'\0');
  current.resize(static_cast<size_t>(GetWindowTextW(window, current.data(), length + 1)));
  if (current != wide) SetWindowTextW(window, wide.c_str());
}

// The changes, one per line, as the edit wants its line ends.
std::u16string WithCrLf(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out += u'\r';
    out += text[i];
  }
  return out;
}

void Win32UpdateView::Draw() {
  SetText(window_, form_.caption);
  SetText(current_version_, form_.current_version_label.caption);
  SetText(checking_state_, form_.checking_state_label.caption);
  SetText(downloading_state_, form_.downloading_state_label.caption);
  SetText(new_version_, form_.new_version_label.caption);
  SetText(new_version_info_, WithCrLf(form_.new_version_info_label.caption));
  SetText(button_, form_.update_plugin_button.caption);
  if ((IsWindowEnabled(button_) != FALSE) != form_.update_plugin_button.enabled)
    EnableWindow(button_, form_.update_plugin_button.enabled);
  // The bar counts in bytes; a range above 2 GiB cannot be announced (the checker refuses such sizes).
  const auto clamp = [](int64_t value) { return static_cast<LPARAM>(std::clamp<int64_t>(value, 0, 0x7FFFFFFF)); };
  SendMessageW(progress_, PBM_SETRANGE32, static_cast<WPARAM>(clamp(form_.download_progress.min)),
               clamp(form_.download_progress.max));
  SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(clamp(form_.download_progress.position)), 0);
}

void Win32UpdateView::RunModal() {
  g_view = this;
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetForegroundWindow(window_);
  RunGuarded(kWindowClass, [this] { form_.FormShow(); });
  TMainForm* main = MainForm();
  win::RunModalLoop(window_, main ? static_cast<HWND>(main->Handle()) : nullptr, [this] { return closed_; });
  ShowWindow(window_, SW_HIDE);
}

LRESULT Win32UpdateView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kButton && HIWORD(wparam) == BN_CLICKED) {
        if (form_.update_plugin_button.enabled)
          RunGuarded("TButton update_plugin_button", [this] { form_.update_plugin_buttonClick(); });
        return 0;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        closed_ = true;
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      // The changes are read-only text on the window's face, like a label.
      if (reinterpret_cast<HWND>(lparam) == new_version_info_) {
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_CLOSE:
      closed_ = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

void InstallUpdateFormView() {
  update::SetUpdateFormModalRunner([](update::TUpdateForm& form) {
    Win32UpdateView view(form);
    if (!view.Create()) {
      form.FormShow();
      return;
    }
    view.RunModal();
  });
}

void EndUpdateFormView() {
  if (g_view) g_view->End();
}

}  // namespace ui
