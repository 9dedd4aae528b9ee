// The identity of the calling thread, as a number that can be stored and compared.
#pragma once
#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();

}  // namespace platform
