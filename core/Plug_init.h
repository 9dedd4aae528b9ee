// The plug-in's process-wide state and its lifecycle: initialisation (folders, settings, language, log) and the
// start and stop of synchronisation, the state in which it mirrors the chat and serves clients.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace core {

// "CommFort Murmurel " + version; an empty version means the product version.
std::u16string ProgramTitle(std::u16string_view version = {});

// The data folder (host directory + "Murmurel\"), empty until the first initialisation, then kept.
std::u16string DataFolder();
uint32_t HostThreadId();
bool OnHostThread();
int64_t StartTime();

bool Initialized();
void SetInitialized(bool value);
bool SyncActive();
void SetSyncActive(bool value);

// Raised (incremented) to tell the listener threads to stop; reset to 0 before they start.
extern std::atomic<int32_t> StopFlag;

void InitPlugin();
void StartSync();
void StopSync();

// For tests: forget the data folder so the next initialisation asks the host again.
void ResetDataFolderForTests();

}  // namespace core
