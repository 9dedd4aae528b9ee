// The built-in English translation table (the "EN_LANG" resource): INI text in ASCII with CR LF line ends, one
// section per area, "Key = Value" lines. It fixes the key set of the translation table.
#pragma once
#include <string_view>

namespace resources {

std::string_view EnLangIni();

}  // namespace resources
