/*
 * Draws 16 secure random bytes and writes each as two digits, high half first: 0x3F becomes "3F".
 */
#include "platform/Random.h"

#include <cstdint>

namespace platform {

std::u16string SecureRandomHex128() {
  uint8_t bytes[16];
  SecureRandomBytes(bytes, sizeof bytes);
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace platform
