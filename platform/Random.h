// Cryptographically secure random bytes, for secrets that clients must not be able to guess.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Fills the buffer from the system's secure source; throws std::runtime_error when the source fails.
void SecureRandomBytes(void* buffer, size_t size);
// 128 random bits written as 32 upper-case hexadecimal digits.
std::u16string SecureRandomHex128();

}  // namespace platform
