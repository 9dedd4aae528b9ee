// Levers of the product's listeners for the test build of the plug-in and for tests; the product never includes
// this header.
#pragma once
#include "net/Connection_limits.h"
#include "net/Listener.h"

namespace net::testing {

// The time limits of both product listeners (the defaults when given {}). Called before the listeners first start
// (the test build calls it while the library loads): a running loop reads its limits without a lock.
inline void SetListenerTimeLimits(const TimeLimits& limits) {
  TcpListener().server.limits = limits;
  HttpListener().server.limits = limits;
}

}  // namespace net::testing
