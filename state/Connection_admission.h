// How many logical connections the registry takes: in total, and from one client address. A client that opens
// connections without end would otherwise fill the chat server's address space.
#pragma once
#include <cstdint>
#include <string>

namespace state {

inline constexpr uint32_t kDefaultMaxConnections = 10000;
inline constexpr uint32_t kDefaultMaxConnectionsPerAddress = 100;

struct ConnectionLimits {
  uint32_t total = kDefaultMaxConnections;
  uint32_t per_address = kDefaultMaxConnectionsPerAddress;
};
// The limits of the run under way: from the settings MaxConnections and MaxConnectionsPerAddress, given to the
// registry at its start (ConnectionRules, state/Connections.h).
ConnectionLimits CurrentConnectionLimits();

enum class Admission { kAdded, kAddressFull, kRegistryFull, kFailed };
struct AdmissionResult {
  Admission admission = Admission::kFailed;
  std::u16string id;  // the new connection's id when added
};

// AddConnection when the limits allow it: the count and the append are one step under the registry's lock, so
// two listeners never pass a limit together. A refusal is warned of once per run of refusals of its kind.
AdmissionResult AddConnectionWithinLimits(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                                          bool auto_actions_get, int32_t transport);

// The registry's live connections from the address.
uint32_t ConnectionsFromAddress(const std::u16string& ip);

}  // namespace state
