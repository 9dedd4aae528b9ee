// The limits on logical connections and the count of connections per address that they read. The count is kept
// under the registry's lock by the registry's own add and remove steps.
#include "state/Connection_admission.h"

#include <unordered_map>

#include "common/Collapsed_warnings.h"
#include "common/Metrics.h"
#include "common/Text_utils.h"
#include "state/Connections_slots.h"
#include "state/Registry_log.h"

namespace state {
namespace {

// Guarded by the registry's lock.
std::unordered_map<std::u16string, uint32_t>& AddressCounts() {
  return conns::Conns().address_counts;
}

// Closes a run of refusals with one message giving its total, then resets the run so that the next
// refusal warns again. Does nothing when no run is open, which lets each admission call it.
void EndRunLocked(conns::RefusalRun& run, const char16_t* pattern) {
  if (!run.refusing) return;
  common::NotifyCollapsedWarning(common::WarningKind::kClientRefused,
                                 common::FormatText(pattern, {common::IntToText(static_cast<int64_t>(run.refused))}));
  run = {};
}

void RefuseLocked(conns::RefusalRun& run, const std::u16string& warning) {
  // Counted before the early return, so the total includes refusals that gave no warning. Three
  // refusals in a row give one warning, and EndRunLocked then reports 3.
  ++run.refused;
  if (run.refusing) return;
  run.refusing = true;
  common::NotifyCollapsedWarning(common::WarningKind::kClientRefused, warning);
}

}  // namespace

namespace conns {

// Only the sign of delta matters: a positive value adds one connection, anything else takes one
// away.
void CountAddressLocked(const std::u16string& ip, int delta) {
  auto& counts = AddressCounts();
  if (delta > 0) {
    ++counts[ip];
    return;
  }
  const auto found = counts.find(ip);
  if (found == counts.end()) return;
  // The last connection takes the entry with it, so the map does not grow with addresses that have
  // left, and the unsigned count cannot wrap below zero. A count of 3 becomes 2; a count of 1 is
  // erased.
  if (found->second <= 1)
    counts.erase(found);
  else
    --found->second;
}

// Must go together with clearing the connection list; counts left behind would hold places for
// connections that no longer exist.
void ClearAddressCountsLocked() {
  AddressCounts().clear();
}

}  // namespace conns

ConnectionLimits CurrentConnectionLimits() {
  return conns::Run(u"read connection limits", [](conns::ConnsData& registry) { return registry.rules.limits; });
}

uint32_t ConnectionsFromAddress(const std::u16string& ip) {
  return conns::Run(u"count connections of address", [&](conns::ConnsData& registry) -> uint32_t {
    const auto found = registry.address_counts.find(ip);
    return found == registry.address_counts.end() ? 0 : found->second;
  });
}

AdmissionResult AddConnectionWithinLimits(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                                          bool auto_actions_get, int32_t transport) {
  // The registry's lock is recursive: AddConnection takes it again, and nothing can come in between.
  return conns::Run(u"add connection", [&](conns::ConnsData& registry) {
    const ConnectionLimits& limits = registry.rules.limits;
    AdmissionResult result;
    // The size is read before the append, so with a total of 10000 a connection is taken at size
    // 9999 and refused at 10000. This check comes before the address check, so a full registry is
    // the reason given when both limits are reached.
    if (registry.list.size() >= limits.total) {
      RefuseLocked(registry.total_refusals,
                   common::FormatText(u"Достигнуто наибольшее число соединений (%s): новые соединения отклоняются",
                                      {common::IntToText(limits.total)}));
      // Runs for each refusal, unlike the warning, which is given once per run.
      common::metrics::CountConnInitRefusal(common::metrics::ConnInitRefusal::kInAll);
      result.admission = Admission::kRegistryFull;
      return result;
    }
    const auto& counts = AddressCounts();
    const auto found = counts.find(ip);
    // An address without an entry has no connections yet and passes.
    if (found != counts.end() && found->second >= limits.per_address) {
      RefuseLocked(registry.address_refusals,
                   common::FormatText(u"Адрес %s открыл наибольшее число соединений (%s): новые соединения отклоняются",
                                      {ip, common::IntToText(limits.per_address)}));
      common::metrics::CountConnInitRefusal(common::metrics::ConnInitRefusal::kPerAddress);
      result.admission = Admission::kAddressFull;
      return result;
    }
    // Both checks have passed here, so both runs end. The address run is shared by all addresses:
    // an admission from one address also closes a run that another address began.
    EndRunLocked(registry.total_refusals, u"Соединения снова принимаются; отклонено при полном списке: %s");
    EndRunLocked(registry.address_refusals, u"Соединения снова принимаются; отклонено сверх предела адреса: %s");
    result.id = AddConnection(app_name, ip, socket, auto_actions_get, transport);
    // An empty id is how a failed AddConnection shows itself; the limits were not the cause, so it
    // gets its own result.
    result.admission = result.id.empty() ? Admission::kFailed : Admission::kAdded;
    return result;
  });
}

}  // namespace state
