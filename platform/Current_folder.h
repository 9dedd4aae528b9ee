// The process's current folder (the chat server's own folder when it runs as a service or from its folder).
#pragma once
#include <string>

namespace platform {

// Without a trailing separator; empty when the system cannot tell.
std::u16string CurrentFolder();

}  // namespace platform
