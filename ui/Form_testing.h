// Test levers of the window models, for unit tests and the test build of the plug-in; the product never includes
// this header. The levers live in ui/Form_testing.cpp, which only those builds link.
#pragma once
#include <string>

namespace ui::testing {

// The next event of the element (as RunGuarded names it: "TSpeedButton settings_button", "TTimer cron_timer")
// throws std::runtime_error("test fault") inside the error handler, before the handler's own work. Each planted
// fault is used up by one event.
void PlantFault(const std::string& element);
void ClearFaults();

}  // namespace ui::testing
