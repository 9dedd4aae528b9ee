// Portable part of the text conversions: UTF-8 and UTF-16, ASCII helpers.
#include "platform/Text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; returns the code point or kReplacement and advances i past what was used.
char32_t DecodeOne(std::string_view bytes, size_t& i, bool& ok) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    ok = false;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= bytes.size() || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
      i = j;
      ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
  }
  i = j;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    return kReplacement;
  }
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes, bool* valid) {
  // Never more UTF-16 units than bytes (four bytes make at most two units, a bad byte one), so the result is
  // sized once and written through a pointer; runs of ASCII, most of any request, take the short path.
  std::u16string out(bytes.size(), u'\0');
  char16_t* to = out.data();
  bool ok = true;
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      *to++ = byte;
      ++i;
      continue;
    }
    char32_t cp = DecodeOne(bytes, i, ok);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  if (valid) *valid = ok;
  return out;
}

size_t Utf16LengthOfUtf8(std::string_view bytes, bool* valid) {
  size_t length = 0;
  bool ok = true;
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      ++length;
      continue;
    }
    length += DecodeOne(bytes, i, ok) >= 0x10000 ? 2 : 1;
  }
  if (valid) *valid = ok;
  return length;
}

bool IsValidUtf8(std::string_view bytes) {
  bool ok = true;
  for (size_t i = 0; i < bytes.size() && ok;) DecodeOne(bytes, i, ok);
  return ok;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// The code point at text[i] (a lone surrogate reads as the replacement character); *units gets 1 or 2.
char32_t CodePointAt(std::u16string_view text, size_t i, size_t* units) {
  const char32_t unit = text[i];
  *units = 1;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return kReplacement;
}

size_t Utf8Length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  // Sized in a first pass and written through a pointer in the second: replies are mostly ASCII and large, and
  // growing the string one byte at a time cost more than the rest of building them. An ASCII unit takes the short
  // way in both passes; only the others are decoded into code points.
  const size_t count = text.size();
  // Text that is all ASCII (most replies) is copied unit by unit, without a sizing pass.
  char16_t all = 0;
  for (const char16_t c : text) all |= c;
  if (all < 0x80) {
    std::string ascii(count, '\0');
    char* to = ascii.data();
    for (const char16_t c : text) *to++ = static_cast<char>(c);
    return ascii;
  }
  size_t length = 0;
  for (size_t i = 0, units = 0; i < count; i += units) {
    if (text[i] < 0x80) {
      ++length;
      units = 1;
      continue;
    }
    length += Utf8Length(CodePointAt(text, i, &units));
  }
  std::string out(length, '\0');
  char* to = out.data();
  for (size_t i = 0, units = 0; i < count; i += units) {
    if (text[i] < 0x80) {
      *to++ = static_cast<char>(text[i]);
      units = 1;
      continue;
    }
    const char32_t cp = CodePointAt(text, i, &units);
    if (cp < 0x800) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::u16string AsciiToUtf16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::string Utf16ToAscii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace platform
