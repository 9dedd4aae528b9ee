// Linked only into the test build of the plug-in: the first click on the main window's settings button throws
// inside its handler, so that the end-to-end window tests can prove the application-wide error handler (the error
// is logged and the window goes on answering). The shipped library contains none of this.
#include "ui/Form.h"

namespace {

struct ClickFault {
  ClickFault() { ui::SetClickFaultForTests("settings_button"); }
};

const ClickFault g_click_fault;

}  // namespace
