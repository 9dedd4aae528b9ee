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

}  // namespace
