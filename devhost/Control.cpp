/*
 * Turns lines of JSON into operations on the simulated host and answers each with one line of
 * JSON. ServeStdin and ServeTcp cut their input into lines and pass them to HandleLine, which
 * parses a line, checks its op and lets Run carry it out. Run reads the arguments through Fields
 * and throws ControlError for whatever it refuses; HandleLine turns exceptions into replies with
 * ok set to false, so a bad request does not end the serving loop. Changes that produce host
 * events go through devhost_.Apply, while the silent ones call the chat directly. Both loops test
 * quit_ between rounds.
 */
#include "devhost/Control.h"

#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "devhost/Window_ops.h"
#include "platform/Base64.h"
#include "platform/Process_figures.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace devhost {

using nlohmann::json;

namespace {

json Error(const std::string& message) {
  return json{{"ok", false}, {"error", message}};
}

// Replies never fail to print: bytes that are not UTF-8 (echoed from a bad request) become U+FFFD.
std::string Dump(const json& reply) {
  // The indent of -1 prints everything on one line, which the protocol needs because a newline
  // ends a reply. The default error handler would throw on bad UTF-8.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Typed access to the fields of one request; a missing or mistyped field is a ControlError naming it.
class Fields {
 public:
  // Keeps a reference and no copy, so the request must outlive this object.
  explicit Fields(const json& request) : request_(request) {}

  std::string Text(const char* name) const {
    const json& value = Required(name);
    if (!value.is_string()) throw ControlError("field " + std::string(name) + " must be a string");
    return value.get<std::string>();
  }
  std::string Text(const char* name, const std::string& fallback) const {
    // The fallback stands in for a missing field only. One that is present with the wrong type is
    // still an error, which keeps a typing mistake from passing as the default.
    return request_.contains(name) ? Text(name) : fallback;
  }
  int32_t Int(const char* name) const {
    const json& value = Required(name);
    if (!value.is_number_integer()) throw ControlError("field " + std::string(name) + " must be an integer");
    // Read as 64 bits first, so the range can be tested before narrowing: 3000000000 is reported
    // as out of range, where a bare cast would give -1294967296.
    const auto number = value.get<int64_t>();
    if (number < INT32_MIN || number > INT32_MAX) throw ControlError("field " + std::string(name) + " is out of range");
    return static_cast<int32_t>(number);
  }
  int32_t Int(const char* name, int32_t fallback) const { return request_.contains(name) ? Int(name) : fallback; }
  // Keeps the full 64 bits, unlike Int. Without the field it is 0.
  int64_t Since() const {
    if (!request_.contains("since")) return 0;
    const json& value = request_["since"];
    if (!value.is_number_integer()) throw ControlError("field since must be an integer");
    return value.get<int64_t>();
  }
  bool Bool(const char* name, bool fallback) const {
    if (!request_.contains(name)) return fallback;
    const json& value = request_[name];
    // No conversion takes place: 1 and "true" are both refused.
    if (!value.is_boolean()) throw ControlError("field " + std::string(name) + " must be true or false");
    return value.get<bool>();
  }

 private:
  const json& Required(const char* name) const {
    // The test must come first, because operator[] on a const json object may not be used with a
    // key that is absent.
    if (!request_.contains(name)) throw ControlError("missing field: " + std::string(name));
    return request_[name];
  }
  const json& request_;
};

}  // namespace

std::string Control::HandleLine(const std::string& line) {
  json reply;
  try {
    const json request = json::parse(line);
    if (!request.is_object()) {
      reply = Error("a request is one JSON object");
    } else if (!request.contains("op")) {
      reply = Error("missing field: op");
    } else if (!request["op"].is_string()) {
      reply = Error("field op must be a string");
    } else {
      reply = Run(request["op"].get<std::string>(), request);
    }
  } catch (const json::exception& e) {
    reply = Error(std::string("malformed request: ") + e.what());
  } catch (const std::exception& e) {
    reply = Error(e.what());
  } catch (...) {
    reply = Error("unexpected failure");
  }
  // Printing can throw too, for instance when memory runs out, so the last resort is a fixed text
  // that needs no JSON object.
  try {
    return Dump(reply);
  } catch (...) {
    return R"({"ok":false,"error":"the reply could not be written"})";
  }
}

json Control::Run(const std::string& op, const json& request) {
  const Fields f(request);
  const json ok = {{"ok", true}};
  // Common path for changes that make host events. The change is passed as a function, so that the
  // device host can run it and deliver the events it returns.
  auto apply = [&](const std::function<HostEvents(Chat&)>& change) {
    const DeliveryTimes times = devhost_.Apply(change);
    // A first_call_us of 0 means there are no times to report, and the reply is the plain one.
    if (!times.first_call_us) return ok;
    // For benchmarks: when the plug-in heard of the change and how long the host thread spent in it.
    return json{{"ok", true},
                {"delivered_at_us", times.first_call_us},
                {"host_busy_us", times.busy_us},
                {"host_cpu_us", times.cpu_us}};
  };
  if (op == "channel_add") {
    ChatChannel channel;
    channel.name = f.Text("name");
    channel.topic = f.Text("topic", "");
    channel.greeting = f.Text("greeting", "");
    channel.visible = f.Bool("visible", true);
    channel.access = f.Bool("access", false);
    devhost_.chat().AddChannel(channel);
    return ok;
  }
  // Both operations take the same fields and store the same user. The difference is that user_add
  // does it silently, for setting up a chat, while register also sends the registration event.
  if (op == "user_add" || op == "register") {
    ChatUser user;
    user.name = f.Text("name");
    user.password = f.Text("password", "");
    user.ip = f.Text("ip", "127.0.0.1");
    user.sex = f.Int("sex", 0);
    user.ip_hidden = f.Bool("ip_hidden", false);
    if (op == "user_add") {
      devhost_.chat().AddUser(user);
      return ok;
    }
    return apply([&](Chat& chat) { return chat.Register(user); });
  }
  if (op == "ban") return apply([&](Chat& chat) { return chat.Ban(f.Text("name")); });
  if (op == "refuse_next") {
    const std::string name = f.Text("name");
    devhost_.chat().RefuseNext(name, f.Int("reason"));
    return ok;
  }
  if (op == "enter") return apply([&](Chat& chat) { return chat.Enter(f.Text("name")); });
  if (op == "leave") return apply([&](Chat& chat) { return chat.Leave(f.Text("name")); });
  if (op == "join") return apply([&](Chat& chat) { return chat.Join(f.Text("name"), f.Text("channel")); });
  if (op == "part") return apply([&](Chat& chat) { return chat.Part(f.Text("name"), f.Text("channel")); });
  if (op == "say") {
    const std::string name = f.Text("name"), channel = f.Text("channel"), text = f.Text("text");
    const int32_t mode = f.Int("mode", 0);
    std::string image;
    // A null image counts as no image. Decoding comes before the change is applied, so bad base64
    // leaves the chat as it was.
    if (request.contains("image_base64") && !request["image_base64"].is_null()) {
      const auto decoded = platform::Base64DecodeBytes(f.Text("image_base64"));
      if (!decoded) throw ControlError("field image_base64 is not valid base64");
      image = *decoded;
    }
    return apply([&](Chat& chat) { return chat.Say(name, channel, text, mode, image); });
  }
  if (op == "topic") {
    return apply([&](Chat& chat) { return chat.SetTopic(f.Text("name"), f.Text("channel"), f.Text("topic")); });
  }
  if (op == "status") return apply([&](Chat& chat) { return chat.SetStatus(f.Text("name"), f.Text("state")); });
  if (op == "icon") return apply([&](Chat& chat) { return chat.SetIcon(f.Text("name"), f.Int("sex")); });
  if (op == "plugin_start") {
    // Checked ahead of the library, so a second start gets the message that fits it.
    if (devhost_.PluginStarted()) throw ControlError("the plug-in is already started");
    if (!devhost_.Loaded()) throw ControlError("no plug-in library is loaded");
    devhost_.PluginStart();
    return ok;
  }
  if (op == "plugin_stop") {
    if (!devhost_.PluginStarted()) throw ControlError("the plug-in is not started");
    devhost_.PluginStop();
    return ok;
  }
  if (op == "plugin_reload") {
    if (!devhost_.Loaded()) throw ControlError("no plug-in library is loaded");
    std::string error;
    bool unloaded = false;
    if (!devhost_.PluginReload(error, unloaded)) throw ControlError(error);
    // The flag is passed on as PluginReload set it. A failed reload never gets here: its text
    // becomes the error reply.
    return {{"ok", true}, {"unloaded", unloaded}};
  }
  if (op == "process") {
    const platform::ProcessFootprint footprint = platform::CurrentProcessFootprint();
    return {{"ok", true},
            {"threads", footprint.threads},
            {"handles", footprint.handles},
            {"resident_bytes", footprint.resident_bytes},
            {"private_bytes", footprint.private_bytes},
            {"heap_bytes", footprint.heap_bytes}};
  }
  if (op == "state") return {{"ok", true}, {"state", devhost_.State()}};
  if (op == "commands") return {{"ok", true}, {"commands", devhost_.Commands(f.Since())}};
  if (op == "events") return {{"ok", true}, {"events", devhost_.Events(f.Since())}};
  if (op == "quit") {
    // The caller still gets its ok, because the loops look at quit_ only after this reply has gone
    // out.
    RequestQuit();
    return ok;
  }
  // Asked last, so an operation handled above wins over a window operation of the same name.
  if (IsWindowOperation(op)) return RunWindowOperation(op, request, devhost_);
  throw ControlError("unknown operation: " + op);
}

void Control::ServeStdin() {
  std::string line;
  // Ends at the end of input as well as on quit_.
  while (!quit_ && std::getline(std::cin, line)) {
    // Strips the carriage return left by Windows line ends. Blank lines get no reply at all, so a
    // client must not wait for one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // std::endl also flushes. Without that, a program reading through a pipe could wait for a
    // reply that is still in the buffer.
    std::cout << HandleLine(line) << std::endl;
  }
}

// Returns false only when listening fails, with the reason in error. Otherwise it holds the
// calling thread until quit_ is set and then returns true.
bool Control::ServeTcp(int port, std::string& error) {
  uint32_t code = 0;
  const auto listener = platform::ListenTcp(static_cast<uint16_t>(port), true, &code);
  if (listener == platform::kInvalidSocket) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (error " + std::to_string(code) + ")";
    return false;
  }
  std::map<platform::SocketHandle, std::string> clients;  // socket -> unfinished line
  while (!quit_) {
    // Rebuilt each round from the clients still connected. Entry 0 is the listener, which is why
    // the client loop starts at 1.
    std::vector<platform::PollEntry> entries{{listener, false, false, false, false}};
    for (auto& [socket, pending] : clients) entries.push_back({socket, false, false, false, false});
    // A poll that ends with nothing ready goes back to the loop test, so quit_ is noticed without
    // any traffic.
    if (platform::PollSockets(entries, 200) <= 0) continue;
    if (entries[0].readable) {
      const auto client = platform::AcceptClient(listener, nullptr, nullptr);
      // The index alone creates the entry with an empty pending line. The new client is not in
      // entries yet, so it is first read in the next round.
      if (client != platform::kInvalidSocket) clients[client];
    }
    for (size_t i = 1; i < entries.size(); ++i) {
      // A failed socket goes on to the receive as well, where a result of 0 or less closes it and
      // drops its unfinished line.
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
      // The limit is 16777216 bytes, tested before complete lines are taken out. The erase
      // destroys the string that pending refers to, so the loop must move on at once.
      if (pending.size() > (16u << 20)) {  // a line this long is no control request
        platform::CloseSocket(socket);
        clients.erase(socket);
        continue;
      }
      size_t end;
      // One receive may hold several requests or part of one: from "a\nb\nc" the lines a and b are
      // handled in turn, and c waits for the rest.
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string reply = HandleLine(line) + "\n";
        // Switched to blocking for the send, so the reply is written before the next line is
        // handled and replies keep the order of the requests.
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
