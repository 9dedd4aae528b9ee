// The host's events: one handler per event code, each parsing its buffer within its bounds, updating the
// registries and sending the matching action to the client connections concerned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace host {

// A handler's failure, carrying the event's formatted message (UTF-8).
class EventError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the handler of the code on a buffer of size bytes; codes without a handler are ignored. Raises EventError
// with the event's own message when the handler fails.
void HandleHostEvent(int32_t code, const uint8_t* buffer, size_t size);
// HandleHostEvent for PluginProcess: a failure is logged as an Events warning; nothing is thrown. A negative
// size counts as an empty buffer.
void DispatchHostEvent(int32_t code, const uint8_t* buffer, int32_t size);

}  // namespace host
