/*
 * Fills "%s" patterns and converts between int64 and decimal UTF-16 text.
 */
#include "common/Text_utils.h"

namespace common {

std::u16string FormatText(std::u16string_view pattern, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A '%' before any other character, or at the end, is copied as it is. Inserted arguments are
    // not scanned again, so a "%s" inside one stays.
    if (pattern[i] == u'%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == u's') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
      if (pattern[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::u16string IntToText(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool TextToInt(std::u16string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') negative = true, ++i;
  // Empty text and a lone "-" are refused; value is written only on success.
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (magnitude > (1ull << 63)) return false;
  }
  if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become INT64_MIN without signed
  // overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace common
