// The cryptography seam: the system's SHA-1 and the strict reading of DER signatures and keys.
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include "platform/Crypto_der.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(Crypto, Sha1KnownAnswers) {
  EXPECT_EQ(Hex(platform::Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(platform::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The WebSocket handshake's example key (RFC 6455) with its GUID.
  EXPECT_EQ(Hex(platform::Sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11")),
            "b37a4f2cc0624f1690f64606cf385945b2bec4ea");
  EXPECT_EQ(Hex(platform::Sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Crypto, DerSignaturesAreReadStrictly) {
  std::string raw;
  // r = 1, s = 0x80 (needs its leading zero).
  ASSERT_TRUE(platform::EcdsaDerToRaw(Bytes({0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x80}), raw));
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(raw[31], 1);
  EXPECT_EQ(static_cast<unsigned char>(raw[63]), 0x80);
  EXPECT_EQ(raw.substr(0, 31), std::string(31, '\0'));
  // Both 32-byte integers, one with its sign byte.
  std::string full = Bytes({0x30, 0x45, 0x02, 0x21, 0x00});
  full += std::string(32, '\xff');
  full += Bytes({0x02, 0x20});
  full += std::string(32, '\x7f');
  ASSERT_TRUE(platform::EcdsaDerToRaw(full, raw));
  EXPECT_EQ(raw, std::string(32, '\xff') + std::string(32, '\x7f'));

  const std::string bad[] = {
      "",
      Bytes({0x30, 0x03, 0x02, 0x01, 0x01}),                          // one integer
      Bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00}),  // length byte wrong
      Bytes({0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01, 0x00}),  // trailing byte
      Bytes({0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x01}),        // negative r
      Bytes({0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x01}),  // needless leading zero
      Bytes({0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}),        // not a SEQUENCE
      Bytes({0x30, 0x06, 0x02, 0x00, 0x02, 0x01, 0x01, 0x01}),        // empty integer
      Bytes({0x30, 0x06, 0x02, 0x09, 0x01, 0x02, 0x01, 0x01}),        // integer past the end
  };
  for (const std::string& b : bad) EXPECT_FALSE(platform::EcdsaDerToRaw(b, raw)) << Hex(b);
  std::string too_long = Bytes({0x30, 0x26, 0x02, 0x21, 0x01});
  too_long += std::string(32, '\x01');
  too_long += Bytes({0x02, 0x01, 0x01});
  EXPECT_FALSE(platform::EcdsaDerToRaw(too_long, raw)) << "33 bytes of value";
}

TEST(Crypto, AMalformedKeyOrSignatureIsNeverValid) {
  const std::string key = Bytes({0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04}) +
                          std::string(64, '\x01');
  std::string point;
  EXPECT_TRUE(platform::P256PointOfPublicKey(key, point));
  EXPECT_FALSE(platform::P256PointOfPublicKey(key + "x", point));
  EXPECT_FALSE(platform::P256PointOfPublicKey(key.substr(0, 90), point));
  EXPECT_EQ(platform::VerifyEcdsaP256Sha256("nonsense", {"m"}, Bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01})),
            platform::SignatureCheck::kBadKey);
}

TEST(Crypto, OnlyTheUncompressedFormOfAKeyIsTakenOnEverySystem) {
  // A P-256 key (the update tests' key) in the form "openssl ec -pubout -outform DER" writes: 0x04, X, Y.
  const std::string key = Bytes(
      {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce,
       0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0xff, 0x41, 0x7d, 0x7a, 0x3e, 0x9b, 0x30, 0x29, 0xa6, 0x60, 0xb5,
       0x8f, 0x70, 0x2f, 0xb9, 0x6f, 0x1f, 0x20, 0x5a, 0x78, 0x0b, 0x71, 0x65, 0xd6, 0xaa, 0x30, 0x6b, 0x14, 0x93, 0xf1,
       0xf0, 0x27, 0x0d, 0xd1, 0xf3, 0xa3, 0x3b, 0x56, 0x1d, 0x22, 0x6b, 0x55, 0x8c, 0xc9, 0x74, 0xc5, 0x01, 0xed, 0x9f,
       0x7d, 0x65, 0xfe, 0x84, 0x01, 0x47, 0x5e, 0x96, 0xfd, 0x7d, 0xfd, 0x59, 0xc4, 0x77, 0x68});
  ASSERT_TRUE(platform::IsEcdsaP256PublicKey(key));
  const std::string x = key.substr(27, 32);
  const bool y_odd = (static_cast<unsigned char>(key.back()) & 1) != 0;
  // The same point in the hybrid form (0x06 or 0x07 by Y's parity, X, Y) and compressed (0x02 or 0x03, X): some
  // systems' readers take them, Windows does not, so no build does.
  std::string hybrid = key;
  hybrid[26] = static_cast<char>(y_odd ? 0x07 : 0x06);
  const std::string compressed =
      Bytes({0x30, 0x39, 0x30, 0x13}) + key.substr(4, 19) + Bytes({0x03, 0x22, 0x00, y_odd ? 0x03 : 0x02}) + x;
  const std::string signature = Bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01});
  for (const std::string& other_form : {hybrid, compressed}) {
    EXPECT_FALSE(platform::IsEcdsaP256PublicKey(other_form)) << Hex(other_form);
    EXPECT_EQ(platform::VerifyEcdsaP256Sha256(other_form, {"m"}, signature), platform::SignatureCheck::kBadKey)
        << Hex(other_form);
  }
  EXPECT_EQ(platform::VerifyEcdsaP256Sha256(key, {"m"}, signature), platform::SignatureCheck::kInvalid);
}

}  // namespace
