// The six exports the chat server calls, all on its own thread. Nothing thrown inside leaves them.
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "common/Logging.h"
#include "common/Messages.h"
#include "common/Metrics.h"
#include "common/Product.h"
#include "common/Text_utils.h"
#include "core/Plug_init.h"
#include "core/Settings.h"
#include "host/Cf_events.h"
#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "host/Host_link.h"
#include "platform/Abi.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "ui/Main_form.h"
#include "ui/Windows.h"
#include "update/Update_checker.h"

namespace {

std::u16string ErrorText(const std::exception& e) {
  return platform::Utf8ToUtf16(e.what());
}

// Shows a start or stop failure in a warning box; the box itself must not throw out of the export either.
void ShowFailure(const char16_t* pattern, const std::u16string& reason) {
  try {
    common::ShowMessageBox(nullptr, common::FormatText(pattern, {reason}), 1);
  } catch (...) {
  }
}

}  // namespace

MURMUREL_EXPORT int32_t MURMUREL_CALL PluginStart(uint32_t plugin_id, HostProcessFn host_process,
                                                  HostGetDataFn host_get_data) {
  try {
    host::SetHostLink(plugin_id, host_process, host_get_data);
    core::InitPlugin();
    core::SetInitialized(true);
    platform::StartMainThread();
    const core::Settings settings = core::CurrentSettings();
    ui::CreateMainForm(
        {settings.show_work_time, settings.auto_version_check, settings.first_plug_run, core::StartTime()},
        core::MainFormOutletsOfCore());
    if (core::CurrentSettings().auto_start) core::StartSync();
  } catch (const std::exception& e) {
    ShowFailure(common::kPluginStartError, ErrorText(e));
  } catch (...) {
    ShowFailure(common::kPluginStartError, u"?");
  }
  return 1;
}

MURMUREL_EXPORT void MURMUREL_CALL PluginProcess(int32_t event_code, const uint8_t* buffer, int32_t size) {
  try {
    if (!core::SyncActive()) return;
    // The host gives the buffer's size as the third argument, so every handler reads within the buffer.
    const auto started = std::chrono::steady_clock::now();
    host::DispatchHostEvent(event_code, buffer, size);
    common::metrics::Add(common::metrics::Counter::kHostEvents);
    common::metrics::ObserveHostEvent(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  } catch (...) {
  }
}

MURMUREL_EXPORT int32_t MURMUREL_CALL PluginGetData(int32_t data_id, int32_t, int32_t, uint8_t* out_buffer,
                                                    int32_t out_size) {
  try {
    std::vector<uint8_t> answer;
    if (data_id == host::kPluginDataInterfaceVersion) {
      answer = host::BufferWriter(4).WriteInt32(1).Take();
    } else if (data_id == host::kPluginDataTitle) {
      const std::u16string title = common::ProgramTitle();
      answer = host::BufferWriter(host::StringSize(title)).WriteString(title).Take();
    } else {
      return 0;
    }
    const auto size = static_cast<int32_t>(answer.size());
    if (out_buffer && out_size >= size) std::memcpy(out_buffer, answer.data(), answer.size());
    return size;
  } catch (...) {
    return 0;
  }
}

MURMUREL_EXPORT void MURMUREL_CALL PluginShowOptions() {
  try {
    core::ShowOptions();
  } catch (...) {
  }
}

MURMUREL_EXPORT void MURMUREL_CALL PluginShowAbout() {
  try {
    core::ShowAbout();
  } catch (...) {
  }
}

MURMUREL_EXPORT void MURMUREL_CALL PluginStop() {
  try {
    core::StopSync();
    platform::Send(update::StopUpdateChecker);
    ui::DestroyMainForm();
    platform::StopMainThread();
    core::SetInitialized(false);
    // The host's callbacks hold from PluginStart to PluginStop: the host may unload the library after this.
    host::SetHostLink(0, nullptr, nullptr);
  } catch (const std::exception& e) {
    ShowFailure(common::kPluginStopError, ErrorText(e));
  } catch (...) {
    ShowFailure(common::kPluginStopError, u"?");
  }
}

// Each export has exactly the type the host calls it through, calling convention included: on i686 a definition
// without __stdcall (or with another convention) stops the build here.
static_assert(std::is_same_v<decltype(&PluginStart), PluginStartFn>);
static_assert(std::is_same_v<decltype(&PluginProcess), PluginProcessFn>);
static_assert(std::is_same_v<decltype(&PluginGetData), PluginGetDataFn>);
static_assert(std::is_same_v<decltype(&PluginShowOptions), PluginVoidFn>);
static_assert(std::is_same_v<decltype(&PluginShowAbout), PluginVoidFn>);
static_assert(std::is_same_v<decltype(&PluginStop), PluginVoidFn>);
