// The limits on logical connections and the count of connections per address that they read. The count is kept
// under the registry's lock by the registry's own add and remove steps.
#include "state/Connection_admission.h"

#include <atomic>
#include <unordered_map>

#include "common/Collapsed_warnings.h"
#include "common/Metrics.h"
#include "common/Text_utils.h"
#include "state/Connections_slots.h"
#include "state/Registry_log.h"

namespace state {
namespace {

std::atomic<uint32_t> g_total{kDefaultMaxConnections};
std::atomic<uint32_t> g_per_address{kDefaultMaxConnectionsPerAddress};

// Guarded by the registry's lock.
std::unordered_map<std::u16string, uint32_t>& AddressCounts() {
  static std::unordered_map<std::u16string, uint32_t> counts;  // lives for the library's load, as the registry
  return counts;
}

// The run of refusals under way, per kind; guarded by the registry's lock.
struct RefusalRun {
  bool refusing = false;
  uint64_t refused = 0;
};
RefusalRun g_address_run;
RefusalRun g_total_run;

void EndRunLocked(RefusalRun& run, const char16_t* pattern) {
  if (!run.refusing) return;
  common::NotifyCollapsedWarning(common::WarningKind::kClientRefused,
                                 common::FormatText(pattern, {common::IntToText(static_cast<int64_t>(run.refused))}));
  run = {};
}

void RefuseLocked(RefusalRun& run, const std::u16string& warning) {
  ++run.refused;
  if (run.refusing) return;
  run.refusing = true;
  common::NotifyCollapsedWarning(common::WarningKind::kClientRefused, warning);
}

}  // namespace

namespace conns {

void CountAddressLocked(const std::u16string& ip, int delta) {
  auto& counts = AddressCounts();
  if (delta > 0) {
    ++counts[ip];
    return;
  }
  const auto found = counts.find(ip);
  if (found == counts.end()) return;
  if (found->second <= 1)
    counts.erase(found);
  else
    --found->second;
}

void ClearAddressCountsLocked() {
  AddressCounts().clear();
}

}  // namespace conns

void SetConnectionLimits(const ConnectionLimits& limits) {
  g_total = limits.total > 0 ? limits.total : kDefaultMaxConnections;
  g_per_address = limits.per_address > 0 ? limits.per_address : kDefaultMaxConnectionsPerAddress;
}

ConnectionLimits CurrentConnectionLimits() {
  return {g_total.load(), g_per_address.load()};
}

uint32_t ConnectionsFromAddress(const std::u16string& ip) {
  try {
    conns::Locked lock;
    const auto& counts = AddressCounts();
    const auto found = counts.find(ip);
    return found == counts.end() ? 0 : found->second;
  } catch (...) {
    LogConnectionsFailure(u"count connections of address");
    return 0;
  }
}

AdmissionResult AddConnectionWithinLimits(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                                          bool auto_actions_get, int32_t transport) {
  AdmissionResult result;
  try {
    const ConnectionLimits limits = CurrentConnectionLimits();
    // The registry's lock is recursive: AddConnection takes it again, and nothing can come in between.
    conns::Locked lock;
    if (conns::Conns().list.size() >= limits.total) {
      RefuseLocked(g_total_run,
                   common::FormatText(u"Достигнуто наибольшее число соединений (%s): новые соединения отклоняются",
                                      {common::IntToText(limits.total)}));
      common::metrics::CountConnInitRefusal(common::metrics::ConnInitRefusal::kInAll);
      result.admission = Admission::kRegistryFull;
      return result;
    }
    const auto& counts = AddressCounts();
    const auto found = counts.find(ip);
    if (found != counts.end() && found->second >= limits.per_address) {
      RefuseLocked(g_address_run,
                   common::FormatText(u"Адрес %s открыл наибольшее число соединений (%s): новые соединения отклоняются",
                                      {ip, common::IntToText(limits.per_address)}));
      common::metrics::CountConnInitRefusal(common::metrics::ConnInitRefusal::kPerAddress);
      result.admission = Admission::kAddressFull;
      return result;
    }
    EndRunLocked(g_total_run, u"Соединения снова принимаются; отклонено при полном списке: %s");
    EndRunLocked(g_address_run, u"Соединения снова принимаются; отклонено сверх предела адреса: %s");
    result.id = AddConnection(app_name, ip, socket, auto_actions_get, transport);
    result.admission = result.id.empty() ? Admission::kFailed : Admission::kAdded;
  } catch (...) {
    LogConnectionsFailure(u"add connection");
    result = {};
  }
  return result;
}

}  // namespace state
