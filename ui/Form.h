// The portable model of one window: its caption, visibility, and its named controls with their texts, hints and
// states, plus the handlers their input runs. A Win32 view (Form_view_win.cpp) draws a Form with native controls
// and forwards clicks, the close box and the tray icon to it; on Linux there is no view and the model runs alone.
// Everything here is used on the main thread only.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

enum class ControlKind {
  kButton,       // push button with a caption
  kImageButton,  // button that shows a bitmap resource (its `image`), no caption
  kLabel,        // static text, as wide as its text
  kLinkLabel,    // underlined static text with a hand cursor; a click runs its handler
  kMemo,         // read-only multi-line text with a vertical scroll bar, drawn in `colour`
  kRichText,     // read-only rich text (RichEdit) with a vertical scroll bar; coloured runs are prepended
  kPicture,      // a bitmap resource (its `image`)
  kMenuItem,     // an item of the notification-area icon's popup menu, in the order added
  kTrayIcon,     // the notification-area icon; its `hint` is the icon's tip
};

struct Control {
  std::string name;  // the name the window resources give it: plug_sync_but, errors_state, ...
  ControlKind kind = ControlKind::kLabel;
  std::u16string text;
  std::u16string hint;
  std::string image;  // bitmap resource name (image buttons and pictures)
  bool enabled = true;
  bool visible = true;
  bool checked = false;
  uint32_t colour = 0;  // text colour (0x00BBGGRR)
  // Layout in pixels of the client area. Labels grow to their text; a control with stretch takes the client
  // width minus its x on both sides.
  int x = 0, y = 0, width = 0, height = 0;
  bool stretch = false;
};

// One coloured run of a rich text control.
struct TextRun {
  std::u16string text;
  uint32_t colour = 0;
};

class Form;

// Implemented by a window's view: called after the model changed, on the main thread.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void ControlChanged(const Control& control) = 0;
  virtual void CaptionChanged() = 0;
  virtual void VisibilityChanged() = 0;
  // A rich text control got a run at its very start.
  virtual void TextPrepended(const Control& control, const TextRun& run) = 0;
  // The window should come to the front and take the focus.
  virtual void BringToFront() = 0;
  // The view's own window handle, or null (used as the owner of message boxes).
  virtual void* Handle() const = 0;
};

struct FormStyle {
  enum Border { kSingle, kSizeableTool, kDialog } border = kSingle;
  bool always_on_top = false;
  int min_width = 0;   // client area, pixels
  int min_height = 0;  // client area, pixels (sizeable windows)
  int width = 0;       // fixed client size when not 0; otherwise sized to the content
  int height = 0;
  std::string icon;  // icon resource of the window and its tray icon
};

class Form {
 public:
  // class_name is the form's class (TMainForm, TLogForm, ...): the name tests address the window by and the one
  // the error handler reports.
  Form(std::string class_name, FormStyle style);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& ClassName() const { return class_name_; }
  const FormStyle& Style() const { return style_; }
  const std::vector<Control>& Controls() const { return controls_; }
  const Control* Find(std::string_view name) const;

  const std::u16string& Caption() const { return caption_; }
  void SetCaption(const std::u16string& caption);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Where the window goes when its view is created: the centre of this window (null: the desktop's centre).
  void* CentreOn() const { return centre_on_; }
  void SetCentreOn(void* window) { centre_on_ = window; }
  // The window that owns this one when its view is created (null: none): an owned window stays above its owner.
  void* Owner() const { return owner_; }
  void SetOwner(void* window) { owner_ = window; }

  void SetText(std::string_view name, const std::u16string& text);
  void SetHint(std::string_view name, const std::u16string& hint);
  void SetImage(std::string_view name, const std::string& image);
  void SetEnabled(std::string_view name, bool enabled);
  void SetControlVisible(std::string_view name, bool visible);
  void SetColour(std::string_view name, uint32_t colour);
  // Rich text: the run goes to the very start; the model keeps the runs, newest first.
  void PrependText(std::string_view name, const TextRun& run);
  const std::deque<TextRun>& Runs(std::string_view name) const;

  // Input, forwarded by the view (or a test). Each handler runs under the application-wide error handler.
  void OnClick(std::string_view name, std::function<void()> handler);
  void Click(std::string_view name);
  // The close box. Without a handler the window is hidden.
  void OnClose(std::function<void()> handler) { on_close_ = std::move(handler); }
  void Close();
  // The first time the window becomes visible (after the view exists).
  void OnFirstShow(std::function<void()> handler) { on_first_show_ = std::move(handler); }

  // The view: created by CreateView (nothing on Linux), destroyed with the form.
  void CreateView();
  FormView* View() const { return view_.get(); }
  void* Handle() const { return view_ ? view_->Handle() : nullptr; }
  void BringToFront();

 protected:
  Control& Add(Control control);

 private:
  Control* FindMutable(std::string_view name);
  template <typename T>
  void SetField(std::string_view name, T Control::*field, const T& value);
  void Changed(const Control& control);

  std::string class_name_;
  FormStyle style_;
  std::u16string caption_;
  bool visible_ = false;
  bool shown_once_ = false;
  void* centre_on_ = nullptr;
  void* owner_ = nullptr;
  std::vector<Control> controls_;
  std::vector<std::pair<std::string, std::deque<TextRun>>> runs_;
  std::vector<std::pair<std::string, std::function<void()>>> click_handlers_;
  std::function<void()> on_close_;
  std::function<void()> on_first_show_;
  std::unique_ptr<FormView> view_;
};

// A secondary window's "show": brings the open one to the front; otherwise creates it, centres it on centre_on (the
// main window's handle, or null), gives it its owner (or none), its view, and shows it. True when it was created.
template <typename T>
bool ShowOrBringToFront(std::unique_ptr<T>& form, void* centre_on, void* owner = nullptr) {
  if (form) {
    form->BringToFront();
    return false;
  }
  form = std::make_unique<T>();
  form->SetCentreOn(centre_on);
  form->SetOwner(owner);
  form->CreateView();
  form->SetVisible(true);
  return true;
}
// The close box of a window that closing destroys: destroy runs on the main thread after the message that asked for
// it has been handled (at once when no main thread runs).
void DestroyAfterClose(void (*destroy)());

// The application-wide error handler: runs a handler and logs what escapes it as
// "Неизвестная ошибка: \"<message>\" с пометкой \"<C++ type>\" в элементе <element>" (general category,
// error level), where element names the object whose event it was: a control as "<class> <name>"
// (ElementName), a window's own event (its close box, its first showing, a message) by the window's class. The
// window stays usable. Defined alone in ui/Run_guarded.cpp: a build for tests links ui/Form_testing.cpp in its place,
// whose RunGuarded can make an element's next event fail first, so the shipped library checks for no such thing.
void RunGuarded(const std::string& element, const std::function<void()>& handler);
// What RunGuarded does: runs the handler and logs what escapes it.
void RunCatchingErrors(const std::string& element, const std::function<void()>& handler);
// A control as the error handler names it: the class of its kind and its name ("TSpeedButton plug_sync_but").
std::string ElementName(const Control& control);
// A timer of a window, named as a control ("TTimer cron_timer").
std::string TimerElementName(std::string_view timer_name);
// The text it logs (tests).
std::u16string UnknownErrorText(const std::u16string& message, const std::string& error_class,
                                const std::string& element);

}  // namespace ui
