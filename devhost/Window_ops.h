// The devhost's window operations: they read and drive the plug-in's windows from outside, by the names of their
// controls, as an operator would (windows, click, tray, box, close, screenshot, clipboard). Only the Windows build
// has windows (Window_ops_win.cpp); the Linux build answers each of them with a clear error
// (Window_ops_posix.cpp). CMake picks the file by the target system.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "devhost/Devhost.h"

namespace devhost {

bool IsWindowOperation(const std::string& op);
// Runs one of them; ControlError for bad fields or a window or control that is not there.
nlohmann::json RunWindowOperation(const std::string& op, const nlohmann::json& request, Devhost& devhost);

}  // namespace devhost
