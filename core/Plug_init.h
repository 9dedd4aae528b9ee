// The plug-in's process-wide state and its lifecycle: initialisation (folders, settings, language, log) and the
// start and stop of synchronisation, the state in which it mirrors the chat and serves clients.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ui/Main_form.h"

namespace core {

// The data folder (host directory + "Murmurel\"), empty until the first initialisation, then kept.
std::u16string DataFolder();
int64_t StartTime();

bool Initialized();
void SetInitialized(bool value);
bool SyncActive();
void SetSyncActive(bool value);

void InitPlugin();
void StartSync();
void StopSync();

// The server's housekeeping, run by the main window's timer: HTTP connections without a socket idle for longer
// than their limit are deleted (nothing while synchronisation is stopped).
void SweepIdleConnections();

// PluginShowOptions and PluginShowAbout: initialise when needed (options only), then open the window on the main
// thread, or bring the open one to the front.
void ShowOptions();
void ShowAbout();

// What the main window may ask of the core: the switch, the options and about windows, the plug-in stop request
// (host command 2100), the first-run flag and the housekeeping; given to the window when plug-in start creates it.
ui::MainFormOutlets MainFormOutletsOfCore();

}  // namespace core
