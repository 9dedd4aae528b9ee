// The product's identity: its name, its version and the JSON-RPC version it speaks.
#pragma once
#include <string>
#include <string_view>

namespace common {

inline constexpr char16_t kProductName[] = u"CommFort Murmurel";
inline constexpr char16_t kProductVersion[] = u"2.00";
inline constexpr char16_t kJsonRpcVersion[] = u"2.0";

// kProductName + " " + version; an empty version means the product version.
std::u16string ProgramTitle(std::u16string_view version = {});

}  // namespace common
