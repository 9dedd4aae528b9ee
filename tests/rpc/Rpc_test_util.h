// Helpers shared by the rpc tests: readable UTF-8 views of UTF-16 texts and a JSON check of reply texts.
#pragma once
#include <string>
#include <string_view>

#include "nlohmann/json.hpp"
#include "platform/Text.h"

namespace rpc_test {

inline std::string U8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}
inline std::u16string U16(std::string_view utf8) {
  return platform::Utf8ToUtf16(utf8);
}

// The reply text parsed as JSON (after the UTF-8 encoding the transport applies); discarded when invalid.
inline nlohmann::json ParseReply(std::u16string_view reply) {
  return nlohmann::json::parse(U8(reply), nullptr, /*allow_exceptions=*/false);
}

}  // namespace rpc_test
