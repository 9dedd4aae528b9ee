// The settings window as the rest of the plug-in opens it. Alone in its file: a build for tests links
// ui/Settings_form_testing.cpp, whose ShowSettingsWindow can hand the form to a test's loop, and this object is then
// never linked.
#include "ui/Settings_form.h"
#include "ui/Windows.h"

namespace ui {

void ShowSettingsWindow() {
  ShowSettingsFormOnScreen();
}

}  // namespace ui
