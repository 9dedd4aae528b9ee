// Queries to the host (data requests) and commands to it, each with its exact buffer.
#pragma once
#include <string>

namespace host {

// Data id 2010: the host's directory, ending with a folder separator. Empty when the host has no answer.
std::u16string GetHostDirectory();

}  // namespace host
