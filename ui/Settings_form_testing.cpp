// Linked only into unit tests and the test build of the plug-in, in place of ui/Settings_window.cpp: the settings
// window opens in a test's loop when one is set, on the screen otherwise.
#include "ui/Settings_form_testing.h"

#include <utility>

#include "ui/Windows.h"

namespace ui {
namespace {

std::function<void(TSettingsForm&)> g_loop;  // main thread only

}  // namespace

void ShowSettingsWindow() {
  if (g_loop) {
    ShowSettingsForm(g_loop);
  } else {
    ShowSettingsFormOnScreen();
  }
}

namespace testing {

void SetSettingsWindowLoop(std::function<void(TSettingsForm&)> modal_loop) {
  g_loop = std::move(modal_loop);
}

}  // namespace testing
}  // namespace ui
