// Test seams of the window models, for unit tests and the test build of the plug-in only.
#pragma once
#include <string>

namespace ui {

// The next event of the element (as RunGuarded names it: "TSpeedButton settings_button", "TTimer cron_timer")
// throws std::runtime_error("test fault") inside the error handler, before the handler's own work. Each planted
// fault is used up by one event.
void PlantFaultForTests(const std::string& element);
void ClearFaultsForTests();

}  // namespace ui
