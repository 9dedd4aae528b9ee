// Text conversions at the edges: UTF-8 on the wire, the ANSI code page in log files, UTF-16 inside.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Decodes UTF-8. Invalid sequences become U+FFFD; *valid (when given) tells whether the input was valid UTF-8.
std::u16string Utf8ToUtf16(std::string_view bytes, bool* valid = nullptr);
// The length in UTF-16 units of Utf8ToUtf16(bytes), without building it.
size_t Utf16LengthOfUtf8(std::string_view bytes, bool* valid = nullptr);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t code_point);
// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The system's single-byte ANSI code page (Windows: CP_ACP; elsewhere Windows-1251). Characters it cannot
// represent become '?'.
std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view bytes);

// ASCII-only case folding, for keys, header names and the like.
char16_t AsciiLower(char16_t c);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

// Convenience for literals and numbers.
std::u16string AsciiToUtf16(std::string_view ascii);
std::string Utf16ToAscii(std::u16string_view text);  // characters above 127 become '?'

}  // namespace platform
