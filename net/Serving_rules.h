// The operator's rules for serving, read from the settings when serving starts and fixed until it stops. The core
// makes them at each start; the listeners hold them while their loops run and let them go at the stop, so a
// change in the settings takes effect at the next start and no reader ever sees half of one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

inline constexpr uint32_t kDefaultMaxSocketsPerAddress = 50;
// Output waiting for every client together; past it each listener closes its client with the most unsent output
// of its own.
inline constexpr size_t kDefaultUnsentTotalBytes = 64u << 20;

struct ServingRules {
  // The origins whose pages may use the API (parsed by ParseAllowedOrigins); empty: only a site's own pages.
  std::vector<std::u16string> allowed_origins;
  // The peers whose X-Forwarded-For is believed (comma-separated IPv4 addresses); empty: none.
  std::u16string trusted_proxies;
  // The addresses that may read the metrics page (as trusted_proxies); empty: none.
  std::u16string metrics_allowed;
  // The sockets one address may hold on each listener; trusted proxies are not held to it.
  uint32_t max_sockets_per_address = kDefaultMaxSocketsPerAddress;
  size_t unsent_total_bytes = kDefaultUnsentTotalBytes;
};

// The rules of a listener that was never given any: every default, nothing allowed or trusted. Shared, never null.
std::shared_ptr<const ServingRules> DefaultServingRules();

}  // namespace net
