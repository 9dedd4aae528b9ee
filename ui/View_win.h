// What the Win32 views of the windows share (View_win.cpp implements it): the base with the one window procedure
// and the class registration, the module, the font, the names and hints that the devhost reads as window
// properties, the hint tooltips, placing a window, and the modal loop. Included only by the views' *_win.cpp files.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ui::win {

std::wstring Wide(std::u16string_view text);
std::u16string Ascii(std::string_view text);
HINSTANCE ThisModule();
// Tahoma 8 pt with the Cyrillic character set (bold or underlined on request); the caller deletes it.
HFONT CreateUiFont(bool bold = false, bool underline = false);

// A window class of the views: its name, the common controls it needs (ICC_* flags) and the background of a system
// colour (COLOR_*); every class has the arrow cursor and ViewWindow's procedure.
struct ViewClass {
  const wchar_t* name;
  DWORD common_controls;
  int background;
};

// The base of every view's top-level window (the classic BaseWindow pattern): CreateViewWindow registers the class
// when it is not yet and creates the window with the view as its creation parameter; the one window procedure
// keeps the view with the window from WM_NCCREATE on and hands it every message once window_ is set (what comes
// during CreateWindowExW goes to the default procedure). An exception that escapes HandleMessage is reported under
// the view's window class ("TSettingsForm") and stops there: it must not unwind through the system's code.
class ViewWindow {
 public:
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

 protected:
  explicit ViewWindow(std::string window_class) : window_class_(std::move(window_class)) {}
  virtual ~ViewWindow() = default;

  // window_ afterwards; false when the class or the window could not be made.
  bool CreateViewWindow(const ViewClass& view_class, DWORD ex_style, std::u16string_view caption, DWORD style, int x,
                        int y, int width, int height, HWND owner);
  // No message reaches the view any more: the first step of a view's destructor, before it releases what the
  // handler uses and destroys the window.
  void DetachWindow();
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) = 0;

  HWND window_ = nullptr;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  std::string window_class_;
};

// A text property as a global atom (at most 255 characters), so another process can read it too; the previous
// atom of the property is released. ReleaseAtomProperties removes every property the views set.
void SetAtomProperty(HWND window, const wchar_t* property, std::u16string_view text);
void ReleaseAtomProperties(HWND window);
// The control's name ("Murmurel.Name") and hint ("Murmurel.Hint").
void NameControl(HWND control, std::string_view name, std::u16string_view hint = {});

// A tooltip owned by window whose texts are asked for with TTN_GETDISPINFOW (LPSTR_TEXTCALLBACKW).
HWND CreateHintTooltip(HWND window);
// Two tools for a child: the child itself while it is enabled, and its rectangle on the parent, which gets the mouse
// while the child is disabled. Both carry id: a TTN_GETDISPINFOW names the child's handle (TTF_IDISHWND) or id.
void AddHintTools(HWND tooltip, HWND parent, HWND child, UINT_PTR id);
// The rectangle tool of a moved child.
void MoveHintTool(HWND tooltip, HWND parent, HWND child, UINT_PTR id);

// Places window at the centre of `on` when that is visible, else of the desktop's work area.
void CentreWindow(HWND window, HWND on);

// The modal loop of a window on the host thread: every message of the thread is dispatched until done() answers
// true, so what other threads send to the main thread (platform::Send and Post), the host's own tasks and the other
// windows' timers keep running while the window is open. The owner is disabled meanwhile and activated again
// after. A WM_QUIT ends the loop and is posted again for the loop outside.
void RunModalLoop(HWND window, HWND owner, const std::function<bool()>& done);

}  // namespace ui::win
