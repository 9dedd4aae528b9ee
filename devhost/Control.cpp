#include "devhost/Control.h"

#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/Text.h"

namespace devhost {

using nlohmann::json;

namespace {

json Error(const std::string& message) { return json{{"ok", false}, {"error", message}}; }

}  // namespace

std::string Control::HandleLine(const std::string& line) {
  json reply;
  try {
    const json request = json::parse(line);
    if (!request.is_object()) return Error("a request is one JSON object").dump();
    if (!request.contains("op") || !request["op"].is_string()) return Error("missing field: op").dump();
    const std::string op = request["op"];
    if (op == "plugin_start") {
      if (devhost_.PluginStarted()) return Error("the plug-in is already started").dump();
      devhost_.PluginStart();
      reply = {{"ok", true}};
    } else if (op == "plugin_stop") {
      if (!devhost_.PluginStarted()) return Error("the plug-in is not started").dump();
      devhost_.PluginStop();
      reply = {{"ok", true}};
    } else if (op == "state") {
      reply = {{"ok", true}, {"state", devhost_.State()}};
    } else if (op == "commands") {
      int64_t since = 0;
      if (request.contains("since")) {
        if (!request["since"].is_number_integer()) return Error("since must be an integer").dump();
        since = request["since"];
      }
      reply = {{"ok", true}, {"commands", devhost_.Commands(since)}};
    } else if (op == "quit") {
      RequestQuit();
      reply = {{"ok", true}};
    } else {
      return Error("unknown operation: " + op).dump();
    }
  } catch (const json::exception& e) {
    return Error(std::string("malformed request: ") + e.what()).dump();
  } catch (const std::exception& e) {
    return Error(e.what()).dump();
  }
  return reply.dump();
}

void Control::ServeStdin() {
  std::string line;
  while (!quit_ && std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::cout << HandleLine(line) << std::endl;
  }
}

bool Control::ServeTcp(int port, std::string& error) {
  uint32_t code = 0;
  const auto listener = platform::ListenTcp(static_cast<uint16_t>(port), true, &code);
  if (listener == platform::kInvalidSocket) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (error " + std::to_string(code) + ")";
    return false;
  }
  std::map<platform::SocketHandle, std::string> clients;  // socket -> unfinished line
  while (!quit_) {
    std::vector<platform::PollEntry> entries{{listener, false, false, false, false}};
    for (auto& [socket, pending] : clients) entries.push_back({socket, false, false, false, false});
    if (platform::PollSockets(entries, 200) <= 0) continue;
    if (entries[0].readable) {
      const auto client = platform::AcceptClient(listener, nullptr, nullptr);
      if (client != platform::kInvalidSocket) clients[client];
    }
    for (size_t i = 1; i < entries.size(); ++i) {
      if (!entries[i].readable && !entries[i].failed) continue;
      const auto socket = entries[i].socket;
      char buffer[65536];
      const long got = platform::ReceiveSome(socket, buffer, sizeof buffer);
      if (got <= 0) {
        platform::CloseSocket(socket);
        clients.erase(socket);
        continue;
      }
      std::string& pending = clients[socket];
      pending.append(buffer, static_cast<size_t>(got));
      if (pending.size() > (16u << 20)) {  // a line this long is no control request
        platform::CloseSocket(socket);
        clients.erase(socket);
        continue;
      }
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string reply = HandleLine(line) + "\n";
        platform::SetNonBlocking(socket, false);
        platform::SendAllBlocking(socket, reply.data(), reply.size());
      }
    }
  }
  for (auto& [socket, pending] : clients) platform::CloseSocket(socket);
  platform::CloseSocket(listener);
  return true;
}

}  // namespace devhost
