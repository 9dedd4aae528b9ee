// The log window's model and its process-wide reference.
#include "ui/Log_form.h"

#include <memory>

#include "ui/Main_form.h"
#include "ui/Windows.h"

namespace ui {
namespace {

constexpr char kWindowClass[] = "TLogForm";
std::unique_ptr<TLogForm> g_log_form;  // main thread only

FormStyle LogFormStyle() {
  FormStyle style;
  style.border = FormStyle::kSizeableTool;
  style.always_on_top = true;
  style.min_width = 400;
  style.min_height = 130;
  style.width = 560;
  style.height = 320;
  return style;
}

}  // namespace

TLogForm::TLogForm() : Form(kWindowClass, LogFormStyle()) {
  SetCaption(u"Логи");
  Control rich;
  rich.name = "states_list_rich";
  rich.kind = ControlKind::kRichText;
  rich.hint = kLogFormHint;
  rich.stretch = true;  // fills the window
  Add(std::move(rich));
  // Closing destroys the window, after the message that asked for it has been handled.
  OnClose([] { DestroyAfterClose(DestroyLogForm); });
}

TLogForm::~TLogForm() {
  common::SetLogWindowSink(nullptr);
}

void TLogForm::FormShow() {
  common::SetLogWindowSink(this);
  RunGuarded(kWindowClass, [] { common::LoadTodayLogIntoWindow(); });
}

void TLogForm::PrependText(const std::u16string& text, uint32_t colour) {
  Form::PrependText("states_list_rich", TextRun{text, colour});
}

TLogForm* LogForm() {
  return g_log_form.get();
}

void DestroyLogForm() {
  g_log_form.reset();
}

void ShowLogWindow() {
  TMainForm* main = MainForm();
  if (ShowOrBringToFront(g_log_form, main ? main->Handle() : nullptr)) g_log_form->FormShow();
}

}  // namespace ui
