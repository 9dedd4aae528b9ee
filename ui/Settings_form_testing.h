// Test lever of the settings window, for unit tests and the test build of the plug-in; the product never includes
// this header. The lever lives in ui/Settings_form_testing.cpp, which only those builds link.
#pragma once
#include <functional>

#include "ui/Settings_form.h"

namespace ui::testing {

// ShowSettingsWindow (ui/Windows.h) hands the form to this loop instead of the screen's modal window; empty restores
// the screen.
void SetSettingsWindowLoop(std::function<void(TSettingsForm&)> modal_loop);

}  // namespace ui::testing
