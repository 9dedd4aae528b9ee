#include "core/Plug_init.h"

#include <memory>
#include <mutex>

#include "common/Data_folder.h"
#include "common/Image_store.h"
#include "common/Logging.h"
#include "common/Translation.h"
#include "core/Serving.h"
#include "core/Settings.h"
#include "core/Settings_outlet.h"
#include "host/Cf_functions.h"
#include "host/Host_link.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Main_thread.h"
#include "state/Connections.h"
#include "ui/Main_form.h"
#include "ui/Windows.h"

namespace core {

namespace {

std::mutex g_mutex;
std::u16string g_data_folder;
std::atomic<int64_t> g_start_time{0};
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_sync_active{false};
// The run of serving under way (none while stopped); made and destroyed on the host thread by the start and the
// stop. A host that unloads the library without stopping it leaves the run to the process: taking it down then
// would wait for the listeners' threads under the system's loader lock.
struct ServingSlot {
  std::unique_ptr<Serving> serving;
  ~ServingSlot() { static_cast<void>(serving.release()); }
};
ServingSlot g_serving;

}  // namespace

std::u16string DataFolder() {
  std::lock_guard lock(g_mutex);
  return g_data_folder;
}

int64_t StartTime() {
  return g_start_time;
}
bool Initialized() {
  return g_initialized;
}
void SetInitialized(bool value) {
  g_initialized = value;
}
bool SyncActive() {
  return g_sync_active;
}
void SetSyncActive(bool value) {
  g_sync_active = value;
}

// Declared in core/Plug_init_testing.h, which the product never includes.
namespace testing {
void ResetDataFolder() {
  std::lock_guard lock(g_mutex);
  g_data_folder.clear();
}
}  // namespace testing

void InitPlugin() {
  host::MarkHostThread();
  bool folder_known = false;
  {
    std::lock_guard lock(g_mutex);
    // The folder is fixed once the host has named its directory; until then (the options asked for before the
    // first start, when no host is linked yet) it stays unset, so that nothing lands beside the working folder.
    if (g_data_folder.empty()) {
      const std::u16string host_directory = host::GetHostDirectory();
      if (!host_directory.empty()) {
        g_data_folder = host_directory + u"Murmurel\\";
        if (!platform::FolderExists(g_data_folder)) platform::CreateFolderTree(g_data_folder);
        if (!platform::FolderExists(g_data_folder + u"logs\\")) platform::CreateFolderTree(g_data_folder + u"logs\\");
      }
    }
    folder_known = !g_data_folder.empty();
    common::SetDataFolder(g_data_folder);
  }
  LoadSettings();
  InstallSettingsWindowOutlet();
  g_start_time = platform::NowUnixSeconds();
  common::LoadLanguage(CurrentSettings().language);
  if (!folder_known) return;
  // Pictures of messages are stored from the first one on: a fresh installation has no images folder yet.
  common::EnsureImagesFolder();
  try {
    common::OpenDailyLogFile();
  } catch (const std::exception&) {
    // Initialisation goes on; the failure is shown and counted, but there is no file to write it to.
    common::NotifyWithoutFile(common::Translate(u"InitError"), common::kCategoryGeneral, common::kLevelWarn);
  }
}

void StartSync() {
  if (SyncActive()) return;
  auto serving = std::make_unique<Serving>(CurrentSettings());
  // One that could not start is taken down here, leaving nothing running or bound.
  if (!serving->Running()) return;
  g_serving.serving = std::move(serving);
  ui::SetMainFormSyncState(true);
  SetSyncActive(true);
  common::NotifyGeneral(common::Translate(u"SyncStarted"), common::kLevelNotice);
}

void StopSync() {
  const bool was_serving = SyncActive();
  g_serving.serving.reset();
  ui::SetMainFormSyncState(false);
  SetSyncActive(false);
  // Only a synchronisation that ran is reported stopped (a failed cache load never started serving).
  if (was_serving) common::NotifyGeneral(common::Translate(u"SyncStopped"), common::kLevelNotice);
}

void SweepIdleConnections() {
  state::DeleteExpiredConnections();
}

void ShowOptions() {
  if (!Initialized()) InitPlugin();
  platform::Send([] { ui::ShowSettingsWindow(); });
}

void ShowAbout() {
  platform::Send([] { ui::ShowAboutWindow(); });
}

ui::MainFormOutlets MainFormOutletsOfCore() {
  ui::MainFormOutlets outlets;
  outlets.sync_active = [] { return SyncActive(); };
  outlets.start_sync = [] { StartSync(); };
  outlets.stop_sync = [] { StopSync(); };
  outlets.show_options = [] { ShowOptions(); };
  outlets.show_about = [] { ShowAbout(); };
  outlets.request_plugin_stop = [] { host::RequestPluginStop(); };
  outlets.clear_first_plug_run = [] { ClearFirstPlugRun(); };
  outlets.housekeeping = [] { SweepIdleConnections(); };
  return outlets;
}

}  // namespace core
