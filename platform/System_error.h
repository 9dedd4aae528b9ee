// The system's own message text for an error code.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The text for the code in the default language, looked up first in the named module's message table when a
// module is given; empty when the system has none. Keeps the system's own line end.
std::u16string SystemMessageText(uint32_t code, const std::u16string& module_name = {});

}  // namespace platform
