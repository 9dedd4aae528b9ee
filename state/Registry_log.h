// How the registries report their own failures: each operation catches everything and logs it once, in the
// registry's words, then answers what it had so far.
#pragma once
#include <cstdint>
#include <string>

namespace state {

// Call inside a catch block. A failure with a message (an exception carrying one) is a warning:
// "(" code ") " + Translate(warning_key) + ": \"" + message + "\"", category 1, warn. Any other failure (no
// message, a container's length error, memory exhausted) is an error: "(" code ") " + Translate(error_key),
// category 1, error.
void LogRegistryFailure(int32_t code, const char16_t* warning_key, const char16_t* error_key);
// A warning of the same form raised by the registry itself (not from an exception).
void LogRegistryWarning(int32_t code, const char16_t* warning_key, const std::u16string& message);
// The connection registry's form, category 3, inside a catch block:
// Translate("ConnectionsManipulationWarning") + ". Can't " + words + ": \"" + message + "\"" (warn), or
// Translate("ConnectionsManipulationError") + ". Can't " + words (error).
void LogConnectionsFailure(const char16_t* words);

}  // namespace state
