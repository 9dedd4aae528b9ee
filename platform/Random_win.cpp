/*
 * Fills the buffer with one BCryptGenRandom call; the system-preferred generator requires the null
 * algorithm handle, and negative statuses are failures.
 */
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <stdexcept>

#include "platform/Random.h"

namespace platform {

void SecureRandomBytes(void* buffer, size_t size) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) throw std::runtime_error("secure random source failed");
}

}  // namespace platform
