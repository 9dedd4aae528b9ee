// Base64 (RFC 4648, standard alphabet, with padding).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Base64EncodeBytes(std::string_view bytes);
// Nothing when the text is not valid base64 (wrong length, characters outside the alphabet, bad padding).
std::optional<std::string> Base64DecodeBytes(std::string_view text);

}  // namespace platform
