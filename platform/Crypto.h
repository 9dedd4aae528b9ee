// The system's own cryptography, never written here: Windows CNG (bcrypt), OpenSSL's libcrypto elsewhere.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

enum class SignatureCheck {
  kValid,
  kInvalid,       // a well-formed signature that this key did not make over this message
  kBadKey,        // the key is not an ECDSA P-256 public key
  kBadSignature,  // the signature is not a DER ECDSA signature
  kFailure,       // the system's cryptography failed
};

// True when the bytes are a DER SubjectPublicKeyInfo of an ECDSA P-256 key (what "openssl ec -pubout -outform DER"
// writes).
bool IsEcdsaP256PublicKey(std::string_view public_key_der);

// Checks a detached ECDSA P-256 signature over SHA-256 of the message, given as parts that are hashed back to back.
// The signature is DER (SEQUENCE of the two INTEGERs r and s), as "openssl dgst -sha256 -sign" writes it.
SignatureCheck VerifyEcdsaP256Sha256(std::string_view public_key_der,
                                     std::initializer_list<std::string_view> message_parts,
                                     std::string_view signature_der);

// SHA-1 of the bytes: 20 raw bytes, empty when the system's cryptography fails.
std::string Sha1(std::string_view bytes);

// MD5 of the bytes (for identifiers and file names, not for security): 16 raw bytes, empty when the system's
// cryptography fails.
std::string Md5(std::string_view bytes);

}  // namespace platform
