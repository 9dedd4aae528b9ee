// Protection of a stored secret (the database password in settings.ini): encrypted for the current user and
// written as base64, so the file never holds it in clear.
#pragma once
#include <optional>
#include <string>

namespace platform {

// The protected form of the secret as base64 text; nothing when the system's protection fails.
std::optional<std::u16string> ProtectSecret(const std::u16string& secret);
// The secret back from its protected form; nothing when the text is not in that form.
std::optional<std::u16string> UnprotectSecret(const std::u16string& protected_text);

}  // namespace platform
