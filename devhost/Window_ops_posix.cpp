// The Linux devhost has no desktop: the plug-in runs there without windows.
#include "devhost/Window_ops.h"

namespace devhost {

nlohmann::json RunWindowOperation(const std::string& op, const nlohmann::json&, Devhost&) {
  throw ControlError("operation " + op +
                     " needs the Windows build of the devhost: the Linux build of the plug-in has no windows");
}

}  // namespace devhost
