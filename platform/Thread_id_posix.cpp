/*
 * Asks the Linux kernel for the caller's thread id directly.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Thread_id.h"

namespace platform {

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

}  // namespace platform
