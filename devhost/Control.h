// The devhost's control channel: one JSON request object per line, one JSON reply line each, on standard input
// and on a loopback TCP port.
#pragma once
#include <atomic>
#include <string>

#include "devhost/Devhost.h"

namespace devhost {

class Control {
 public:
  explicit Control(Devhost& devhost) : devhost_(devhost) {}

  // Handles one request line and returns the reply line (without the line end). Never throws.
  std::string HandleLine(const std::string& line);
  bool QuitRequested() const { return quit_; }
  void RequestQuit() { quit_ = true; }

  // Serves the loopback port until quit; returns false at once when the port cannot be bound.
  bool ServeTcp(int port, std::string& error);
  // Serves standard input until end of input or quit.
  void ServeStdin();

 private:
  nlohmann::json Run(const std::string& op, const nlohmann::json& request);

  Devhost& devhost_;
  std::atomic<bool> quit_{false};
};

}  // namespace devhost
