// The small operations that several layers share: MD5 digests, elapsed-time texts, system error texts, quoted
// lists, and dropping consumed bytes from a receive buffer. The product's identity is in common/Product.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// MD5 (RFC 1321) of the text's characters as 7-bit ASCII (anything above 127 counts as '?'), as 32 upper-case
// hexadecimal digits.
std::u16string Md5Hex(std::u16string_view text);
// MD5 of raw bytes, as 32 upper-case hexadecimal digits.
std::u16string Md5HexOfBytes(std::string_view bytes);

// "hh:mm:ss" since start (seconds since 1970); hours are not wrapped and grow past two digits.
std::u16string ElapsedTimeText(int64_t start);
std::u16string ElapsedTimeTextAt(int64_t start, int64_t now);

// The system's text for the code, then " (" code ")"; just " (" code ")" when the system has no text.
std::u16string SystemErrorText(uint32_t code, const std::u16string& module_name = {});

// Each element in double quotes, separated by "," with no blanks; nothing escaped (JSON callers escape each
// element first).
std::u16string JoinQuoted(const std::vector<std::u16string>& items);

// Drops the first count bytes of the buffer; returns length - count. When that is 0 or less the buffer is left
// as it is.
int64_t DropBufferHead(std::string& buffer, int64_t length, int64_t count);

}  // namespace common
