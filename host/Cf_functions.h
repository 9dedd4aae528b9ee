// Queries to the host (data requests) and commands to it, each with its exact buffer.
#pragma once
#include <string>

namespace host {

// Data id 2010: the host's directory, ending with a folder separator. Empty when the host has no answer.
std::u16string GetHostDirectory();

// ---- Command 1002 ----------------------------------------------------------------------------------------------
// Takes a virtual user of the plug-in out of the chat: buffer = string name. Always issued on the main (host)
// thread: from another thread it is handed over with platform::Send and waits until the host has been called,
// so a caller must not hold a registry lock. An error of the host call reaches the caller.
void DisconnectVirtualUser(const std::u16string& name);

}  // namespace host
