// The settings window's way to the plug-in's settings: the core owns them and installs this outlet for the
// window at initialisation.
#pragma once
#include "ui/Settings_form.h"

namespace core {

// Reads CurrentSettings and writes through the settings writers (the password protected as they store it).
ui::SettingsOutlet& SettingsWindowOutlet();
// Makes it the settings window's outlet (InitPlugin does this).
void InstallSettingsWindowOutlet();

}  // namespace core
