// The log window (TLogForm): the day's log records in a read-only rich text, newest first, coloured by level.
// Showing it loads the tail of today's log file; while it is open every new record is prepended (it is the log's
// window sink). Closing destroys it; opening it again reloads the file.
#pragma once
#include "common/Logging.h"
#include "ui/Form.h"

namespace ui {

inline constexpr char16_t kLogFormHint[] =
    u"Расцветка: Красный текст - ошибка, Оливковый - предупреждение, Чёрный - обычное уведомление";

class TLogForm : public Form, public common::LogWindowSink {
 public:
  TLogForm();
  ~TLogForm() override;

  // Registers the window as the log's sink and loads today's file; a file that cannot be read goes to the
  // application-wide error handler and the window stays empty.
  void FormShow();

  // common::LogWindowSink
  void PrependText(const std::u16string& text, uint32_t colour) override;
};

// The open log window, or null. Main thread.
TLogForm* LogForm();
// Closes the log window when it is open (its close box does this too, after the current message).
void DestroyLogForm();

}  // namespace ui
