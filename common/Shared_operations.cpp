/*
 * Helpers without shared state that build digests, times, error texts and lists as UTF-16 text,
 * and cut consumed bytes off a buffer. Md5Hex reduces its text to bytes and leaves the digest to
 * Md5HexOfBytes; ElapsedTimeText supplies the current time to ElapsedTimeTextAt.
 */
#include "common/Shared_operations.h"

#include "common/Text_utils.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/System_error.h"

namespace common {

std::u16string Md5HexOfBytes(std::string_view bytes) {
  // The system's MD5; an empty text when it fails, which no caller can take for a digest.
  const std::string digest = platform::Md5(bytes);
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  for (unsigned char byte : digest) {
    // The high half comes first: byte 0xAF gives "AF".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::u16string Md5Hex(std::u16string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t c : text) ascii.push_back(c < 128 ? static_cast<char>(c) : '?');
  return Md5HexOfBytes(ascii);
}

// ---- Elapsed time -----------------------------------------------------------------------------------------------

std::u16string ElapsedTimeTextAt(int64_t start, int64_t now) {
  const int64_t s = now - start;
  auto two = [](int64_t v) {
    std::u16string t = IntToText(v);
    return (v >= 0 && v < 10) ? u"0" + t : t;
  };
  // 3661 seconds give "01:01:01", and 360000 give "100:00:00".
  return two(s / 3600) + u":" + two((s % 3600) / 60) + u":" + two(s % 60);
}

std::u16string ElapsedTimeText(int64_t start) {
  return ElapsedTimeTextAt(start, platform::NowUnixSeconds());
}

// ---- System errors, lists, buffers ------------------------------------------------------------------------------

std::u16string SystemErrorText(uint32_t code, const std::u16string& module_name) {
  return platform::SystemMessageText(code, module_name) + u" (" + IntToText(code) + u")";
}

std::u16string JoinQuoted(const std::vector<std::u16string>& items) {
  std::u16string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += u',';
    out += u'"';
    out += items[i];
    out += u'"';
  }
  return out;
}

int64_t DropBufferHead(std::string& buffer, int64_t length, int64_t count) {
  const int64_t remaining = length - count;
  // With length 10 and count 4, bytes 4 to 9 stay and 6 is returned. When nothing remains the old
  // bytes are still there, so callers must go by the result, not by buffer.size().
  if (remaining > 0) buffer = buffer.substr(static_cast<size_t>(count), static_cast<size_t>(remaining));
  return remaining;
}

}  // namespace common
