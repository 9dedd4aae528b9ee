#include "common/Shared_operations.h"

#include <array>
#include <cstring>

#include "common/Text_utils.h"
#include "platform/Clock.h"
#include "platform/System_error.h"

namespace common {
namespace {

// ---- MD5 (RFC 1321) ---------------------------------------------------------------------------------------------

constexpr std::array<uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<int, 64> kShift = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void Md5Block(std::array<uint32_t, 4>& h, const unsigned char* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d), g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d, g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d), g = (7 * i) % 16;
    }
    const uint32_t next_d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[static_cast<size_t>(i)] + m[g], kShift[static_cast<size_t>(i)]);
    a = d;
    d = next_d;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

}  // namespace

std::u16string Md5HexOfBytes(std::string_view bytes) {
  std::array<uint32_t, 4> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t offset = 0;
  for (; offset + 64 <= bytes.size(); offset += 64)
    Md5Block(h, reinterpret_cast<const unsigned char*>(bytes.data() + offset));
  // Padding: 0x80, zeros, then the bit length as 64-bit little-endian.
  unsigned char tail[128] = {};
  const size_t rest = bytes.size() - offset;
  std::memcpy(tail, bytes.data() + offset, rest);
  tail[rest] = 0x80;
  const size_t tail_size = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 8 + static_cast<size_t>(i)] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tail_size; i += 64) Md5Block(h, tail + i);

  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  for (uint32_t word : h)
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (word >> (8 * i)) & 0xFF;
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
  return two(s / 3600) + u":" + two((s % 3600) / 60) + u":" + two(s % 60);
}

std::u16string ElapsedTimeText(int64_t start) { return ElapsedTimeTextAt(start, platform::NowUnixSeconds()); }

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
  if (remaining > 0) buffer = buffer.substr(static_cast<size_t>(count), static_cast<size_t>(remaining));
  return remaining;
}

}  // namespace common
