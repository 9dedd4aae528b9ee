// Signature checks and digests through CNG (bcrypt.dll).
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <vector>

#include "platform/Crypto.h"
#include "platform/Crypto_der.h"

namespace platform {
namespace {

// Error and warning codes are negative as NTSTATUS; success and informational codes are not.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// Owns one CNG provider handle and closes it at the end of the scope. A failed open leaves the
// handle null, so users must test get() first. Copying is deleted because two owners would close
// the same handle twice.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* id) {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle_, id, nullptr, 0))) handle_ = nullptr;
  }
  ~Algorithm() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// The digest of the parts, hashed back to back; empty on failure.
std::string Digest(const wchar_t* algorithm_id, std::initializer_list<std::string_view> parts) {
  // Declared first so that the provider stays open until the hash made from it has been destroyed.
  Algorithm algorithm(algorithm_id);
  if (!algorithm.get()) return {};
  DWORD length = 0;
  ULONG got = 0;
  // The provider is asked for the digest size, so the same code serves SHA-1 (20 bytes), MD5 (16)
  // and SHA-256 (32).
  if (!Succeeded(BCryptGetProperty(algorithm.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                   sizeof length, &got, 0)))
    return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0))) return {};
  bool ok = true;
  for (std::string_view part : parts) {
    // BCryptHashData takes 32-bit sizes: long parts go in slices.
    while (ok && !part.empty()) {
      // At most 1 GiB at a time, which fits a ULONG. Where size_t is wider, a part of 2.5 GiB
      // takes three rounds.
      const ULONG slice = static_cast<ULONG>(std::min<size_t>(part.size(), 1u << 30));
      ok = Succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())), slice, 0));
      part.remove_prefix(slice);
    }
  }
  std::string digest(length, '\0');
  // Skipped once a slice has failed, but the hash is still destroyed below, and the caller gets an
  // empty string, not a partial digest.
  ok = ok && Succeeded(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), length, 0));
  BCryptDestroyHash(hash);
  return ok ? digest : std::string();
}

// The key imported into CNG; null when the bytes are no P-256 key or its point is not on the curve.
BCRYPT_KEY_HANDLE ImportP256Key(BCRYPT_ALG_HANDLE ecdsa, std::string_view public_key_der) {
  std::string point;
  if (!P256PointOfPublicKey(public_key_der, point)) return nullptr;
  // The public key blob: the header, then X and Y.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size());
  auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  // The size of one coordinate; X and Y together are the 64 bytes that P256PointOfPublicKey
  // returns.
  header->cbKey = 32;
  std::copy(point.begin(), point.end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!Succeeded(BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                     static_cast<ULONG>(blob.size()), 0)))
    return nullptr;
  // The caller owns the key and must release it with BCryptDestroyKey.
  return key;
}

}  // namespace

bool IsEcdsaP256PublicKey(std::string_view public_key_der) {
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!ecdsa.get()) return false;
  BCRYPT_KEY_HANDLE key = ImportP256Key(ecdsa.get(), public_key_der);
  if (!key) return false;
  // Only the success of the import matters here. The key is released before the provider closes at
  // the end of the scope.
  BCryptDestroyKey(key);
  return true;
}

SignatureCheck VerifyEcdsaP256Sha256(std::string_view public_key_der,
                                     std::initializer_list<std::string_view> message_parts,
                                     std::string_view signature_der) {
  std::string point;
  // The key and then the signature are parsed before any CNG call, so malformed input is reported
  // as such even if the system's cryptography would fail. The point itself is not used further;
  // ImportP256Key extracts it again.
  if (!P256PointOfPublicKey(public_key_der, point)) return SignatureCheck::kBadKey;
  std::string raw;
  if (!EcdsaDerToRaw(signature_der, raw)) return SignatureCheck::kBadSignature;
  const std::string digest = Digest(BCRYPT_SHA256_ALGORITHM, message_parts);
  // Digest returns an empty string on failure, which this size check catches.
  if (digest.size() != 32) return SignatureCheck::kFailure;
  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!ecdsa.get()) return SignatureCheck::kFailure;
  BCRYPT_KEY_HANDLE key = ImportP256Key(ecdsa.get(), public_key_der);
  if (!key) return SignatureCheck::kBadKey;
  // CNG takes the signature as the bare 64 bytes r || s, not as DER, hence the conversion to raw
  // above.
  const NTSTATUS status =
      BCryptVerifySignature(key, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())), 32,
                            reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), 0);
  BCryptDestroyKey(key);
  if (Succeeded(status)) return SignatureCheck::kValid;
  // Only this status says that the signature does not match. Any other error becomes kFailure, so
  // a system problem is not mistaken for a verdict on the signature.
  return status == static_cast<NTSTATUS>(0xC000A000L) /* STATUS_INVALID_SIGNATURE */ ? SignatureCheck::kInvalid
                                                                                     : SignatureCheck::kFailure;
}

std::string Sha1(std::string_view bytes) {
  // A single part; an empty input skips the slicing loop and still yields a digest.
  return Digest(BCRYPT_SHA1_ALGORITHM, {bytes});
}

std::string Md5(std::string_view bytes) {
  return Digest(BCRYPT_MD5_ALGORITHM, {bytes});
}

}  // namespace platform
