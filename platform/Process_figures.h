// The process's own figures that the system gives cheaply, for the operator's monitoring.
#pragma once
#include <cstdint>

namespace platform {

struct ProcessFigures {
  int64_t resident_bytes = -1;  // -1: not known
  int64_t handles = -1;         // open handles (Windows) or file descriptors (elsewhere); -1: not known
};

ProcessFigures CurrentProcessFigures();

}  // namespace platform
