// Secret protection on Linux. There is no per-user data protection service here, so this stand-in encrypts with a
// random per-user key kept in ~/.murmurel-key (mode 0600): the settings file alone never reveals the secret. The
// stream is a keyed splitmix64 sequence: it hides the secret from the file, it is not meant to resist analysis.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform/Base64.h"
#include "platform/Protect.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr char kMagic[] = "MMP1";
constexpr size_t kNonceSize = 16;

std::string KeyPath() {
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.murmurel-key";
}

std::optional<std::string> UserKey(bool create) {
  std::ifstream in(KeyPath(), std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (key.size() == 32) return key;
  if (!create) return std::nullopt;
  key.assign(32, '\0');
  SecureRandomBytes(key.data(), key.size());
  const mode_t old = umask(077);
  std::ofstream out(KeyPath(), std::ios::binary | std::ios::trunc);
  out.write(key.data(), static_cast<std::streamsize>(key.size()));
  out.close();
  umask(old);
  if (out.fail()) return std::nullopt;
  return key;
}

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string Apply(const std::string& key, const std::string& nonce, std::string data) {
  uint64_t state = 0;
  for (char c : key + nonce) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull, SplitMix(state);
  uint64_t word = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 8 == 0) word = SplitMix(state);
    data[i] = static_cast<char>(data[i] ^ static_cast<char>(word >> (8 * (i % 8))));
  }
  return data;
}

}  // namespace

std::optional<std::u16string> ProtectSecret(const std::u16string& secret) {
  const auto key = UserKey(true);
  if (!key) return std::nullopt;
  std::string nonce(kNonceSize, '\0');
  SecureRandomBytes(nonce.data(), nonce.size());
  return AsciiToUtf16(Base64EncodeBytes(kMagic + nonce + Apply(*key, nonce, Utf16ToUtf8(secret))));
}

std::optional<std::u16string> UnprotectSecret(const std::u16string& protected_text) {
  const auto raw = Base64DecodeBytes(Utf16ToAscii(protected_text));
  if (!raw || raw->size() < 4 + kNonceSize || raw->compare(0, 4, kMagic) != 0) return std::nullopt;
  const auto key = UserKey(false);
  if (!key) return std::nullopt;
  return Utf8ToUtf16(Apply(*key, raw->substr(4, kNonceSize), raw->substr(4 + kNonceSize)));
}

}  // namespace platform
