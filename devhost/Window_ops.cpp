// The names of the window operations, the same in both builds.
#include "devhost/Window_ops.h"

namespace devhost {

bool IsWindowOperation(const std::string& op) {
  return op == "windows" || op == "click" || op == "tray" || op == "box" || op == "close" || op == "screenshot" ||
         op == "clipboard" || op == "select" || op == "type" || op == "popup" || op == "key" || op == "resize" ||
         op == "column" || op == "taskbar_created";
}

}  // namespace devhost
