// The window model shared by every form, and the application-wide error handler.
#include "ui/Form.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "common/Logging.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "ui/Form_view.h"

namespace ui {
namespace {

// The C++ type of the exception in flight, as the source spells it ("std::runtime_error").
std::string CurrentExceptionType() {
  // Null unless an exception is being handled, so this gives a real name only when called from
  // inside a catch block, as RunCatchingErrors does.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  // The demangler allocates the buffer with malloc, so it is released with std::free below, after
  // name has taken its copy. On failure the pointer is null, which free accepts, and the mangled
  // name is used.
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  std::free(demangled);
  return name;
}

}  // namespace

std::u16string UnknownErrorText(const std::u16string& message, const std::string& error_class,
                                const std::string& element) {
  return u"Неизвестная ошибка: \"" + message + u"\" с пометкой \"" + platform::Utf8ToUtf16(error_class) +
         u"\" в элементе " + platform::Utf8ToUtf16(element);
}

namespace {

// The class a control of this kind is named by in the error handler's records.
const char* KindClassName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kButton:
      return "TButton";
    case ControlKind::kImageButton:
      return "TSpeedButton";
    case ControlKind::kLabel:
    case ControlKind::kLinkLabel:
      return "TLabel";
    case ControlKind::kMemo:
      return "TMemo";
    case ControlKind::kRichText:
      return "TRichEdit";
    case ControlKind::kPicture:
      return "TImage";
    case ControlKind::kMenuItem:
      return "TMenuItem";
    case ControlKind::kTrayIcon:
      return "TTrayIcon";
  }
  return "TControl";
}

}  // namespace

std::string ElementName(const Control& control) {
  return std::string(KindClassName(control.kind)) + " " + control.name;
}

std::string TimerElementName(std::string_view timer_name) {
  return "TTimer " + std::string(timer_name);
}

void RunCatchingErrors(const std::string& element, const std::function<void()>& handler) {
  // The handlers run inside window procedures, timer callbacks and posted routines of the host's thread: nothing may
  // escape into the host, whatever was thrown.
  try {
    handler();
  } catch (const std::exception& e) {
    // Although the catch is by base class, the reported type is the dynamic one: a thrown
    // std::runtime_error is named as such, not as std::exception.
    common::NotifyGeneral(UnknownErrorText(platform::Utf8ToUtf16(e.what()), CurrentExceptionType(), element),
                          common::kLevelError);
  } catch (...) {
    // A thrown value outside std::exception has no text to read, so the message stays empty and
    // only the type identifies it.
    common::NotifyGeneral(UnknownErrorText(u"", CurrentExceptionType(), element), common::kLevelError);
  }
}

Form::Form(std::string class_name, FormStyle style) : class_name_(std::move(class_name)), style_(std::move(style)) {}

Form::~Form() {
  // The view's destructor walks the form's controls to remove the tray icon, so it must run while
  // controls_ still exists.
  view_.reset();
}

// Controls are added before CreateView: the Win32 view creates its children once, from the list as
// it then stands. The returned reference lasts only until the next Add, which may reallocate the
// vector.
Control& Form::Add(Control control) {
  controls_.push_back(std::move(control));
  return controls_.back();
}

const Control* Form::Find(std::string_view name) const {
  for (const Control& control : controls_)
    if (control.name == name) return &control;
  return nullptr;
}

Control* Form::FindMutable(std::string_view name) {
  for (Control& control : controls_)
    if (control.name == name) return &control;
  return nullptr;
}

void Form::Changed(const Control& control) {
  if (view_) view_->ControlChanged(control);
}

void Form::SetCaption(const std::u16string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  if (view_) view_->CaptionChanged();
}

void Form::SetVisible(bool visible) {
  if (visible_ != visible) {
    visible_ = visible;
    if (view_) view_->VisibilityChanged();
  }
  // Checked after the view has been told, so the handler finds the window already shown. The flag
  // is set before the handler runs, so a nested SetVisible(true) cannot start it again, and it is
  // set even without a handler: one installed later never runs.
  if (visible && !shown_once_) {
    shown_once_ = true;
    if (on_first_show_) RunGuarded(class_name_, on_first_show_);
  }
}

void Form::BringToFront() {
  // Goes through the model first, so that visible_ agrees with the screen and a first showing
  // still runs its handler.
  SetVisible(true);
  if (view_) view_->BringToFront();
}

template <typename T>
void Form::SetField(std::string_view name, T Control::*field, const T& value) {
  Control* control = FindMutable(name);
  // An unknown name is ignored, and an equal value stops here without reaching the view:
  // SetEnabled(name, true) on a control that is already enabled causes no redraw.
  if (!control || control->*field == value) return;
  control->*field = value;
  Changed(*control);
}

void Form::SetText(std::string_view name, const std::u16string& text) {
  SetField(name, &Control::text, text);
}
void Form::SetHint(std::string_view name, const std::u16string& hint) {
  SetField(name, &Control::hint, hint);
}
void Form::SetImage(std::string_view name, const std::string& image) {
  SetField(name, &Control::image, image);
}
void Form::SetEnabled(std::string_view name, bool enabled) {
  SetField(name, &Control::enabled, enabled);
}
void Form::SetControlVisible(std::string_view name, bool visible) {
  SetField(name, &Control::visible, visible);
}
void Form::SetColour(std::string_view name, uint32_t colour) {
  SetField(name, &Control::colour, colour);
}

void Form::PrependText(std::string_view name, const TextRun& run) {
  const Control* control = Find(name);
  if (!control) return;
  auto it = runs_.begin();
  while (it != runs_.end() && it->first != name) ++it;
  // The entry is created by the control's first run. This may reallocate runs_, so a reference
  // obtained earlier from Runs must not be kept across it.
  if (it == runs_.end()) it = runs_.insert(runs_.end(), {std::string(name), {}});
  it->second.push_front(run);
  if (view_) view_->TextPrepended(*control, run);
}

const std::deque<TextRun>& Form::Runs(std::string_view name) const {
  static const std::deque<TextRun> kNone;
  for (const auto& [control, runs] : runs_)
    if (control == name) return runs;
  return kNone;
}

void Form::OnClick(std::string_view name, std::function<void()> handler) {
  // Handlers are appended, not replaced; Click runs the first match, so a second one for the same
  // name is not reached.
  click_handlers_.emplace_back(std::string(name), std::move(handler));
}

void Form::Click(std::string_view name) {
  const Control* control = Find(name);
  // A disabled control takes no clicks, as on the screen.
  if (!control || !control->enabled) return;
  for (const auto& [target, handler] : click_handlers_) {
    if (target != name) continue;
    // Copies: the handler may replace the handlers or destroy the form.
    const std::function<void()> run = handler;
    RunGuarded(ElementName(*control), run);
    // The loop must not resume after the handler, which may have invalidated click_handlers_ or
    // the form itself.
    return;
  }
}

void Form::Close() {
  if (on_close_) {
    // Both the handler and the name are local copies, because the handler may destroy this form
    // while RunGuarded still needs them to log an error.
    const std::function<void()> run = on_close_;
    const std::string window_class = class_name_;
    RunGuarded(window_class, run);
  } else {
    SetVisible(false);
  }
}

void Form::CreateView() {
  // Repeated calls keep the existing view. A null result leaves the form running as a model alone,
  // and a later call tries again.
  if (!view_) view_ = CreateFormView(*this);
}

void DestroyAfterClose(void (*destroy)()) {
  // Posting lets Close and the window procedure that called it return before the form and its view
  // are destroyed.
  if (platform::MainThreadRunning())
    platform::Post(destroy);
  else
    destroy();
}

}  // namespace ui
