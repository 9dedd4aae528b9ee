#include "core/Plug_init.h"

#include <mutex>

#include "common/Data_folder.h"
#include "common/Image_store.h"
#include "common/Logging.h"
#include "common/Translation.h"
#include "core/Cache_load.h"
#include "core/Settings.h"
#include "core/Settings_outlet.h"
#include "host/Cf_functions.h"
#include "host/Host_link.h"
#include "net/Action_delivery.h"
#include "net/Connection_limits.h"
#include "net/Cors.h"
#include "net/Framing.h"
#include "net/Listener.h"
#include "net/Metrics_page.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Main_thread.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Connection_admission.h"
#include "state/Connections.h"
#include "state/Disconnect_outlet.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Registries.h"
#include "state/Users.h"
#include "ui/Main_form.h"
#include "ui/Windows.h"

namespace core {

namespace {

std::mutex g_mutex;
std::u16string g_data_folder;
std::atomic<int64_t> g_start_time{0};
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_sync_active{false};
// The timer that deletes silent pollers while serving (0: none); started and stopped on the host thread.
std::atomic<int> g_abandoned_sweep_timer{0};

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
  // The registries start empty, in this order, and stop in the same order.
  state::StartChatRegistries();
  state::SetHttpQueueLimit(static_cast<size_t>(CurrentSettings().http_queue_limit));
  state::SetHttpQueueByteLimits(static_cast<size_t>(CurrentSettings().http_queue_bytes),
                                static_cast<size_t>(CurrentSettings().http_queues_total_bytes));
  net::SetUnsentTotalLimit(static_cast<size_t>(CurrentSettings().unsent_total_bytes));
  if (!FillCache()) return;
  state::StartConnectionsRegistry();
  net::SetTrustedProxies(CurrentSettings().trusted_proxies);
  state::SetActionWriter(net::OpenActionWrites);
  net::SetMaxSocketsPerAddress(static_cast<uint32_t>(CurrentSettings().max_sockets_per_address));
  state::SetConnectionLimits({static_cast<uint32_t>(CurrentSettings().max_connections),
                              static_cast<uint32_t>(CurrentSettings().max_connections_per_address)});
  net::SetAllowedOrigins(CurrentSettings().allowed_origins);
  net::SetMetricsAllowed(CurrentSettings().metrics_allowed);
  state::SetDisconnectOutlet([](const std::u16string& name) { host::DisconnectVirtualUser(name); });
  // The raw TCP listener first, then HTTP; when either cannot start, nothing is left running or bound, so that
  // the next start can take both ports again.
  if (!net::StartTcpListener()) {
    net::StopListeners();
    return;
  }
  if (!net::StartHttpListener()) {
    net::StopListeners();
    return;
  }
  ui::SetMainFormSyncState(true);
  // A closed tab's long-polling connection leaves within about a minute, not after the 300 s of idleness.
  g_abandoned_sweep_timer = platform::StartTimer(state::kAbandonedSweepMs, [] { state::DeleteAbandonedConnections(); });
  SetSyncActive(true);
  common::NotifyGeneral(common::Translate(u"SyncStarted"), common::kLevelNotice);
}

void StopSync() {
  const bool was_serving = SyncActive();
  if (const int timer = g_abandoned_sweep_timer.exchange(0)) platform::StopTimer(timer);
  // Both loops stop; a thread that waits for the main thread meanwhile is served, since the wait keeps the main
  // thread's messages moving.
  net::StopListeners();
  ui::SetMainFormSyncState(false);
  SetSyncActive(false);
  // Only a synchronisation that ran is reported stopped (a failed cache load never started serving).
  if (was_serving) common::NotifyGeneral(common::Translate(u"SyncStopped"), common::kLevelNotice);
  if (state::ConnectionsRegistryStarted()) state::StopConnectionsRegistry();
  state::StopChatRegistries();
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

void InstallMainFormOutlets() {
  ui::MainFormOutlets outlets;
  outlets.sync_active = [] { return SyncActive(); };
  outlets.start_sync = [] { StartSync(); };
  outlets.stop_sync = [] { StopSync(); };
  outlets.show_options = [] { ShowOptions(); };
  outlets.show_about = [] { ShowAbout(); };
  outlets.request_plugin_stop = [] { host::RequestPluginStop(); };
  outlets.clear_first_plug_run = [] { ClearFirstPlugRun(); };
  outlets.housekeeping = [] { SweepIdleConnections(); };
  ui::SetMainFormOutlets(std::move(outlets));
}

}  // namespace core
