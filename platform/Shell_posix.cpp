// No desktop on Linux: nothing is opened.
#include "platform/Shell.h"

namespace platform {

bool OpenWithDefaultHandler(const std::u16string&) {
  return false;
}

}  // namespace platform
