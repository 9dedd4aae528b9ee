// Signature checks and digests through OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/Crypto.h"
#include "platform/Crypto_der.h"

namespace platform {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The key when the bytes are exactly one DER SubjectPublicKeyInfo of an EC key on P-256. The point must be in the
// uncompressed form that Windows imports: libcrypto alone would also take a compressed or hybrid point, and a key
// setting must mean the same on every system.
Key ReadP256Key(std::string_view der) {
  std::string point;
  if (!P256PointOfPublicKey(der, point)) return nullptr;
  auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = data;
  Key key(d2i_PUBKEY(nullptr, &end, static_cast<long>(der.size())));
  if (!key || end != data + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1) return nullptr;
  if (std::string_view(group, length) != SN_X9_62_prime256v1) return nullptr;
  return key;
}

}  // namespace

bool IsEcdsaP256PublicKey(std::string_view public_key_der) {
  return ReadP256Key(public_key_der) != nullptr;
}

SignatureCheck VerifyEcdsaP256Sha256(std::string_view public_key_der,
                                     std::initializer_list<std::string_view> message_parts,
                                     std::string_view signature_der) {
  Key key = ReadP256Key(public_key_der);
  if (!key) return SignatureCheck::kBadKey;
  // The same strict reading of the signature as on Windows, where CNG wants r and s themselves.
  std::string raw;
  if (!EcdsaDerToRaw(signature_der, raw)) return SignatureCheck::kBadSignature;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return SignatureCheck::kFailure;
  for (std::string_view part : message_parts)
    if (EVP_DigestVerifyUpdate(context.get(), part.data(), part.size()) != 1) return SignatureCheck::kFailure;
  const int verdict = EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature_der.data()),
                                            signature_der.size());
  // 0 is a signature that does not match; below 0 one that could not be read.
  if (verdict == 1) return SignatureCheck::kValid;
  return verdict == 0 ? SignatureCheck::kInvalid : SignatureCheck::kBadSignature;
}

std::string Sha1(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace platform
