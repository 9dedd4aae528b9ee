// Small text helpers shared by every layer: Delphi-style Format with %s, numbers as text.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// Replaces each "%s" in the pattern by the next argument, in order; "%%" is a single "%". Missing arguments
// leave the "%s" out; extra ones are ignored.
std::u16string FormatText(std::u16string_view pattern, std::initializer_list<std::u16string_view> args);
std::u16string IntToText(int64_t value);
// Parses an optional '-' and decimal digits, all of the text; false for anything else or on overflow of int64.
bool TextToInt(std::u16string_view text, int64_t& value);

}  // namespace common
