// The DER forms the signature check reads, parsed within their bounds (no cryptography here).
#pragma once
#include <string>
#include <string_view>

namespace platform {

// A DER ECDSA P-256 signature (SEQUENCE of two positive, minimally encoded INTEGERs of at most 32 bytes) as the
// 64 bytes r || s, each right-aligned. False for anything else.
bool EcdsaDerToRaw(std::string_view der, std::string& raw);
// The 64 bytes X || Y of an uncompressed P-256 public key in DER SubjectPublicKeyInfo form. False for anything
// else (another curve, a compressed point, extra bytes).
bool P256PointOfPublicKey(std::string_view der, std::string& point);

}  // namespace platform
