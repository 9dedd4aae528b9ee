// The process's own figures that the system gives cheaply, for the operator's monitoring.
#pragma once
#include <cstdint>

namespace platform {

struct ProcessFigures {
  int64_t resident_bytes = -1;  // -1: not known
  int64_t handles = -1;         // open handles (Windows) or file descriptors (elsewhere); -1: not known
};

ProcessFigures CurrentProcessFigures();

// The figures in which something left behind shows (the devhost reports them to check that a plug-in unloaded and
// loaded again starts clean). Dearer than CurrentProcessFigures: it reads the thread list.
struct ProcessFootprint {
  int64_t threads = -1;
  int64_t handles = -1;         // as in ProcessFigures
  int64_t resident_bytes = -1;  // as in ProcessFigures
  int64_t private_bytes = -1;   // memory of this process alone (Windows: committed private bytes; Linux: RssAnon)
  // Bytes the C++ heap has handed out and not had back (Windows: the busy blocks of the process's heaps; Linux:
  // malloc's blocks in use): what a leak grows, unmoved by the pages an allocator keeps for later or by an
  // emulator's own memory.
  int64_t heap_bytes = -1;
};

ProcessFootprint CurrentProcessFootprint();

}  // namespace platform
