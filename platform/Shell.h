// The desktop's default handler for an address (a web page, a document).
#pragma once
#include <string>

namespace platform {

// Opens the address with the system's default handler ("open", normal window). False when it could not be
// started; on Linux, where the plug-in has no desktop, always false.
bool OpenWithDefaultHandler(const std::u16string& address);

}  // namespace platform
