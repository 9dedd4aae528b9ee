/*
 * Returns the Win32 id of the thread that calls it.
 */
#include <windows.h>

#include "platform/Thread_id.h"

namespace platform {

uint32_t CurrentThreadId() {
  return GetCurrentThreadId();
}

}  // namespace platform
