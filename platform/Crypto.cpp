// The portable half of the cryptography seam: reading the DER forms, within their bounds.
#include "platform/Crypto.h"

#include "platform/Crypto_der.h"

namespace platform {
namespace {

// One DER INTEGER that must be positive, minimally encoded and fit in 32 bytes; written right-aligned into out.
bool ReadInteger(std::string_view der, size_t& at, unsigned char* out) {
  if (at + 2 > der.size() || static_cast<unsigned char>(der[at]) != 0x02) return false;
  const size_t length = static_cast<unsigned char>(der[at + 1]);
  at += 2;
  if (length == 0 || length > 33 || at + length > der.size()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data() + at);
  if (bytes[0] & 0x80) return false;                                    // negative
  if (length > 1 && bytes[0] == 0 && !(bytes[1] & 0x80)) return false;  // a needless leading zero
  size_t skip = 0;
  if (bytes[0] == 0) skip = 1;
  if (length - skip > 32) return false;
  for (size_t i = 0; i < 32; ++i) out[i] = 0;
  for (size_t i = skip; i < length; ++i) out[32 - (length - i)] = bytes[i];
  at += length;
  return true;
}

}  // namespace

bool EcdsaDerToRaw(std::string_view der, std::string& raw) {
  if (der.size() < 8 || der.size() > 72 || static_cast<unsigned char>(der[0]) != 0x30) return false;
  if (static_cast<unsigned char>(der[1]) != der.size() - 2) return false;
  unsigned char rs[64];
  size_t at = 2;
  if (!ReadInteger(der, at, rs) || !ReadInteger(der, at, rs + 32) || at != der.size()) return false;
  raw.assign(reinterpret_cast<const char*>(rs), sizeof rs);
  return true;
}

bool P256PointOfPublicKey(std::string_view der, std::string& point) {
  // SEQUENCE { SEQUENCE { OID ecPublicKey, OID prime256v1 }, BIT STRING { 0x04 X Y } }: for this one curve the
  // whole structure is fixed but for the 64 bytes of X and Y.
  static constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  if (der.size() != sizeof kPrefix + 64) return false;
  for (size_t i = 0; i < sizeof kPrefix; ++i)
    if (static_cast<unsigned char>(der[i]) != kPrefix[i]) return false;
  point.assign(der.substr(sizeof kPrefix));
  return true;
}

}  // namespace platform
