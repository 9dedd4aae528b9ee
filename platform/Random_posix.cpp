/*
 * Fills a buffer from getrandom, looping because one call may deliver only part of it.
 */
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "platform/Random.h"

namespace platform {

void SecureRandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything: ask again.
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source failed");
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
}

}  // namespace platform
