// Load client for the 4-byte length-prefixed raw TCP framing: many connections in one thread over one wait.
//   pingpong: every connection keeps one request outstanding; messages/s and the latency distribution.
//   fanout:   N connections listen, a trigger is fired (a BROADCAST message on an extra connection, or a line to
//             the devhost's control port), and the time until the last connection has the pushed frame is taken;
//             one JSON line per message, the statistics at the end.
//   hold:     opens the connections, runs the set-up steps and keeps them open for a while (memory figures).
// Every connection first runs the set-up steps (--step, in order): a request whose reply (a message with an
// "id") must arrive before the next step. In a template %I% is the connection's number and %CONN_ID% the first
// 32-digit hex number of the connection's first reply. A step "await:TEXT" sends nothing and waits for a pushed
// message that contains TEXT. Pushed messages (no "id") are otherwise counted and ignored. The result is one JSON
// object on standard output; times are steady-clock microseconds. With --websocket every connection (the fan-out's
// BROADCAST trigger too, not a control port) first upgrades to WebSocket on an HTTP port and then sends each message
// as a masked text frame and reads the server's frames. Over 500 lines in one file: a stand-alone measuring program
// whose modes share the connection loop, the framing and the statistics.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Random.h"
#include "platform/Socket.h"
#include "platform/Socket_watch.h"

namespace {

using platform::SocketHandle;

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Options {
  std::string mode;
  std::string host = "127.0.0.1";
  int port = 9751;
  int conns = 1;
  double seconds = 5;
  double warmup = 0.5;
  std::vector<std::string> steps;  // set-up requests
  std::string request;             // pingpong request
  int messages = 50;
  int control_port = 0;         // fanout: the devhost's control port; 0 = BROADCAST on an extra connection
  std::string trigger_line;     // fanout through the control port: the line, %K% = message number
  std::string marker = "t_us";  // fanout: a pushed frame for message k contains this (%K% = k)
  double timeout = 20;          // fanout: seconds to wait for one message to reach everyone
  double setup_timeout = 120;   // seconds for every connection to finish its set-up steps
  int clock_port = 0;           // fanout: a minimal server's raw port that counts the servers' clock
  bool websocket = false;       // the connections speak WebSocket after an upgrade instead of the length prefix
  int anchor_port = 0;          // fanout: a minimal server whose broadcasts take turns with the measured messages
};

struct Connection {
  SocketHandle socket = platform::kInvalidSocket;
  std::string in;
  std::string out;
  size_t step = 0;       // next set-up step
  bool waiting = false;  // a request is outstanding
  int64_t sent_us = 0;
  std::string conn_id;
  int64_t got_k = -1;      // fanout: last message number received
  std::vector<char> seen;  // set-up: the push an await step names has arrived
  bool failed = false;
  bool websocket = false;  // upgraded: WebSocket frames instead of the length prefix
  std::string fragments;   // WebSocket: the text message being assembled from continuation frames
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

std::string Frame(const std::string& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return frame + body;
}

void Flush(Connection& c);

// ---- WebSocket (RFC 6455), the client's side ----

// A WebSocket message larger than this from the server is taken for a broken stream.
constexpr uint64_t kMaxWebSocketMessage = 64u << 20;

enum : uint8_t { kWsContinuation = 0x0, kWsText = 0x1, kWsClose = 0x8, kWsPing = 0x9, kWsPong = 0xA };

// A client frame (FIN set, masked, as a client must send) of the opcode with the payload.
std::string MaskedFrame(uint8_t opcode, const std::string& payload) {
  static std::mt19937 masks{std::random_device{}()};
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  const uint32_t mask = masks();
  char key[4];
  for (int i = 0; i < 4; ++i) key[i] = static_cast<char>((mask >> (8 * i)) & 0xFF);
  frame.append(key, 4);
  const size_t start = frame.size();
  frame += payload;
  for (size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ key[i % 4]);
  return frame;
}

// Takes the complete server frames at the front of c.in: text messages go to *messages, a ping is answered with a
// pong (queued in c.out), a close or a malformed frame marks the connection failed.
void ReadWebSocketFrames(Connection& c, std::vector<std::string>* messages) {
  size_t at = 0;
  while (!c.failed && c.in.size() - at >= 2) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(c.in[at + i]); };
    const bool fin = (byte(0) & 0x80) != 0;
    const uint8_t opcode = byte(0) & 0x0F;
    const bool masked = (byte(1) & 0x80) != 0;
    uint64_t length = byte(1) & 0x7F;
    size_t header = 2;
    if (length >= 126) {
      const size_t bytes = length == 126 ? 2 : 8;
      if (c.in.size() - at < 2 + bytes) break;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(2 + i);
      header += bytes;
    }
    // A server never masks its frames (RFC 6455, 5.1).
    if (masked || length > kMaxWebSocketMessage || (byte(0) & 0x70) != 0) {
      c.failed = true;
      break;
    }
    if (c.in.size() - at - header < length) break;
    const std::string payload = c.in.substr(at + header, static_cast<size_t>(length));
    at += header + static_cast<size_t>(length);
    if (opcode == kWsText || opcode == kWsContinuation) {
      c.fragments += payload;
      if (c.fragments.size() > kMaxWebSocketMessage) c.failed = true;
      if (fin) {
        messages->push_back(std::move(c.fragments));
        c.fragments.clear();
      }
    } else if (opcode == kWsPing) {
      c.out += MaskedFrame(kWsPong, payload);
    } else if (opcode != kWsPong) {
      c.failed = true;  // the server's close (or a binary message, which it never sends)
    }
  }
  c.in.erase(0, at);
}

// The upgrade on a freshly connected (non-blocking) socket: the request, then the server's "101" with the
// Sec-WebSocket-Accept that belongs to our key (checked with the system's SHA-1). What follows the response stays
// in c.in. False with *error on failure.
bool UpgradeToWebSocket(const Options& o, Connection& c, double timeout_seconds, std::string* error) {
  unsigned char nonce[16];
  try {
    platform::SecureRandomBytes(nonce, sizeof nonce);
  } catch (const std::exception&) {
    *error = "the system's random source failed";
    return false;
  }
  const std::string key = platform::Base64EncodeBytes(std::string(reinterpret_cast<const char*>(nonce), sizeof nonce));
  const std::string digest = platform::Sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  if (digest.empty()) {
    *error = "the system's SHA-1 failed";
    return false;
  }
  const std::string accept = platform::Base64EncodeBytes(digest);
  c.out += "GET / HTTP/1.1\r\nHost: " + o.host + ":" + std::to_string(o.port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const int64_t deadline = NowMicroseconds() + static_cast<int64_t>(timeout_seconds * 1e6);
  size_t end = std::string::npos;
  std::vector<platform::PollEntry> entry(1);
  while ((end = c.in.find("\r\n\r\n")) == std::string::npos) {
    if (c.failed || c.in.size() > 16384 || NowMicroseconds() > deadline) {
      *error = "no upgrade answer";
      return false;
    }
    entry[0] = {c.socket, !c.out.empty(), false, false, false};
    if (platform::PollSockets(entry, 100) <= 0) continue;
    if (entry[0].writable) Flush(c);
    if (!entry[0].readable && !entry[0].failed) continue;
    char buffer[4096];
    const long got = platform::ReceiveSome(c.socket, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && !platform::WouldBlock(platform::LastSocketError()))) c.failed = true;
    if (got > 0) c.in.append(buffer, static_cast<size_t>(got));
  }
  const std::string head = c.in.substr(0, end + 2);  // every line ends with CRLF
  c.in.erase(0, end + 4);
  if (head.compare(0, 13, "HTTP/1.1 101 ") != 0) {
    *error = "the upgrade was refused: " + head.substr(0, head.find('\r'));
    return false;
  }
  // The header's name in any case; its value (Base64, where case counts) exactly ours.
  std::string lower = head;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  static const std::string kName = "\r\nsec-websocket-accept:";
  const size_t name = lower.find(kName);
  std::string value;
  if (name != std::string::npos) {
    const size_t from = name + kName.size();
    value = head.substr(from, head.find('\r', from) - from);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  }
  if (value != accept) {
    *error = "the upgrade answer's Sec-WebSocket-Accept is not the key's";
    return false;
  }
  c.websocket = true;
  return true;
}

std::string FirstHex32(const std::string& text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
      if (++run == 32 && (i + 1 == text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))))
        return text.substr(i - 31, 32);
    } else {
      run = 0;
    }
  }
  return {};
}

void Flush(Connection& c) {
  while (!c.out.empty()) {
    const long sent = platform::SendSome(c.socket, c.out.data(), c.out.size());
    if (sent < 0) {
      if (!platform::WouldBlock(platform::LastSocketError())) c.failed = true;
      return;
    }
    c.out.erase(0, static_cast<size_t>(sent));
  }
}

void Send(Connection& c, const std::string& body) {
  c.out += c.websocket ? MaskedFrame(kWsText, body) : Frame(body);
  c.sent_us = NowMicroseconds();
  c.waiting = true;
  Flush(c);
}

// Reads what is there; returns the complete messages.
std::vector<std::string> Receive(Connection& c) {
  std::vector<std::string> messages;
  char buffer[64 * 1024];
  for (;;) {
    const long got = platform::ReceiveSome(c.socket, buffer, sizeof buffer);
    if (got == 0) {
      c.failed = true;
      break;
    }
    if (got < 0) {
      if (!platform::WouldBlock(platform::LastSocketError())) c.failed = true;
      break;
    }
    c.in.append(buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buffer) break;
  }
  if (c.websocket) {
    ReadWebSocketFrames(c, &messages);
    if (!c.out.empty()) Flush(c);  // pongs
    return messages;
  }
  size_t at = 0;
  while (c.in.size() - at >= 4) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(c.in[at + i])) << (8 * i);
    if (c.in.size() - at - 4 < length) break;
    messages.push_back(c.in.substr(at + 4, length));
    at += 4 + length;
  }
  c.in.erase(0, at);
  return messages;
}

bool IsReply(const std::string& message) {
  return message.find("\"id\"") != std::string::npos;
}

SocketHandle Open(const Options& o, int port) {
  uint32_t error = 0;
  const SocketHandle s = platform::ConnectTcp(o.host, static_cast<uint16_t>(port), &error);
  if (s == platform::kInvalidSocket) return s;
  platform::SetNoDelay(s);
  platform::SetNonBlocking(s, true);
  return s;
}

// Polls every connection once (up to timeout_ms) and hands each one's new messages to on_message.
template <typename OnMessage>
void Pass(std::vector<Connection>& conns, std::vector<platform::PollEntry>& entries, int timeout_ms,
          OnMessage&& on_message) {
  entries.resize(conns.size());
  for (size_t i = 0; i < conns.size(); ++i) entries[i] = {conns[i].socket, !conns[i].out.empty(), false, false, false};
  if (platform::PollSockets(entries, timeout_ms) <= 0) return;
  for (size_t i = 0; i < conns.size(); ++i) {
    Connection& c = conns[i];
    if (entries[i].failed) c.failed = true;
    if (entries[i].writable) Flush(c);
    if (!entries[i].readable) continue;
    const auto messages = Receive(c);
    const int64_t now = NowMicroseconds();
    for (const auto& m : messages) on_message(i, m, now);
  }
}

int64_t pushed_messages = 0;
double setup_seconds = 0;  // until the last push that the set-up caused

// Opens the connections and runs every set-up step on each; false with a message on failure.
bool Setup(const Options& o, std::vector<Connection>& conns, std::string& error) {
  conns.resize(static_cast<size_t>(o.conns));
  for (int i = 0; i < o.conns; ++i) {
    conns[i].socket = Open(o, o.port);
    if (conns[i].socket == platform::kInvalidSocket) {
      error = "cannot connect connection " + std::to_string(i) + " (error " +
              std::to_string(platform::LastSocketError()) + ")";
      return false;
    }
    std::string why;
    if (o.websocket && !UpgradeToWebSocket(o, conns[i], o.setup_timeout, &why)) {
      error = "connection " + std::to_string(i) + ": " + why;
      return false;
    }
  }
  static const std::string kAwait = "await:";
  auto is_await = [&](size_t step) { return o.steps[step].compare(0, kAwait.size(), kAwait) == 0; };
  size_t done = 0;
  // Moves the connection on to its next step that has to wait: a request sent, or a push not seen yet.
  auto advance = [&](size_t i) {
    Connection& c = conns[i];
    while (c.step < o.steps.size()) {
      if (is_await(c.step)) {
        if (!c.seen[c.step]) return;
        ++c.step;
        continue;
      }
      std::string body = Replace(o.steps[c.step], "%I%", std::to_string(i));
      body = Replace(body, "%CONN_ID%", c.conn_id);
      ++c.step;
      Send(c, body);
      return;
    }
    ++done;
  };
  for (size_t i = 0; i < conns.size(); ++i) {
    conns[i].seen.assign(o.steps.size(), 0);
    advance(i);
  }
  std::vector<platform::PollEntry> entries;
  const int64_t setup_start = NowMicroseconds();
  const int64_t deadline = setup_start + static_cast<int64_t>(o.setup_timeout * 1e6);
  while (done < conns.size()) {
    if (NowMicroseconds() > deadline) {
      error = "set-up timed out: " + std::to_string(done) + " of " + std::to_string(conns.size()) + " ready";
      return false;
    }
    Pass(conns, entries, 1000, [&](size_t i, const std::string& m, int64_t) {
      Connection& c = conns[i];
      if (!IsReply(m) || !c.waiting) {
        ++pushed_messages;
        // A push that a later await step names counts whenever it comes.
        for (size_t s = c.step; s < o.steps.size(); ++s) {
          if (is_await(s) && !c.seen[s] && m.find(o.steps[s].substr(kAwait.size())) != std::string::npos) c.seen[s] = 1;
        }
        if (!c.waiting && c.step < o.steps.size() && is_await(c.step) && c.seen[c.step]) advance(i);
        return;
      }
      c.waiting = false;
      if (c.conn_id.empty()) c.conn_id = FirstHex32(m);
      if (m.find("\"error\"") != std::string::npos) {
        std::fprintf(stderr, "tcp_load: step %zu of connection %zu answered an error: %s\n", c.step, i, m.c_str());
      }
      advance(i);
    });
    for (size_t i = 0; i < conns.size(); ++i) {
      if (conns[i].failed) {
        error = "connection " + std::to_string(i) + " was closed during set-up (step " + std::to_string(conns[i].step) +
                ")";
        return false;
      }
    }
  }
  // Let the pushed messages that the set-up caused drain before anything is measured.
  int64_t quiet_since = NowMicroseconds();
  while (NowMicroseconds() - quiet_since < 300'000 && NowMicroseconds() < deadline) {
    bool any = false;
    Pass(conns, entries, 100, [&](size_t, const std::string&, int64_t) {
      ++pushed_messages;
      any = true;
    });
    if (any) quiet_since = NowMicroseconds();
  }
  setup_seconds = static_cast<double>(quiet_since - setup_start) / 1e6;
  return true;
}

int64_t Percentile(std::vector<int64_t> samples, double p) {
  if (samples.empty()) return 0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
  return samples[at];
}

int PingPong(const Options& o) {
  std::vector<Connection> conns;
  std::string error;
  if (!Setup(o, conns, error)) {
    std::printf("{\"mode\":\"pingpong\",\"error\":\"%s\"}\n", error.c_str());
    return 1;
  }
  std::vector<std::string> bodies;
  for (size_t i = 0; i < conns.size(); ++i)
    bodies.push_back(Replace(Replace(o.request, "%I%", std::to_string(i)), "%CONN_ID%", conns[i].conn_id));
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  int64_t errors = 0;
  int64_t all_replies = 0;  // the warm-up's too: a server's processor time is read over the whole run
  const int64_t start = NowMicroseconds();
  const int64_t measure_from = start + static_cast<int64_t>(o.warmup * 1e6);
  const int64_t end = measure_from + static_cast<int64_t>(o.seconds * 1e6);
  for (size_t i = 0; i < conns.size(); ++i) Send(conns[i], bodies[i]);
  std::vector<platform::PollEntry> entries;
  int64_t now = start;
  while ((now = NowMicroseconds()) < end) {
    Pass(conns, entries, 100, [&](size_t i, const std::string& m, int64_t at) {
      Connection& c = conns[i];
      if (!IsReply(m) || !c.waiting) {
        ++pushed_messages;
        return;
      }
      ++all_replies;
      if (at >= measure_from) {
        latencies.push_back(at - c.sent_us);
        if (m.find("\"error\"") != std::string::npos) ++errors;
      }
      c.waiting = false;
      if (at < end) Send(c, bodies[i]);
    });
    for (auto& c : conns) {
      if (c.failed) {
        std::printf("{\"mode\":\"pingpong\",\"error\":\"a connection was closed by the server\"}\n");
        return 1;
      }
    }
  }
  const double measured = static_cast<double>(end - measure_from) / 1e6;
  std::printf(
      "{\"mode\":\"pingpong\",\"conns\":%d,\"messages\":%zu,\"seconds\":%.3f,\"rate\":%.1f,\"p50_us\":%lld,"
      "\"p99_us\":%lld,\"errors\":%lld,\"pushed\":%lld,\"all_replies\":%lld}\n",
      o.conns, latencies.size(), measured, static_cast<double>(latencies.size()) / measured,
      static_cast<long long>(Percentile(latencies, 0.50)), static_cast<long long>(Percentile(latencies, 0.99)),
      static_cast<long long>(errors), static_cast<long long>(pushed_messages), static_cast<long long>(all_replies));
  for (auto& c : conns) platform::CloseSocket(c.socket);
  return 0;
}

// The number after the key in the text; 0 when there is none.
int64_t NumberAfter(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// The minimal server's frame carries the time at which it read the broadcast command.
int64_t StampOf(const std::string& message) {
  return NumberAfter(message, "\"t_us\":");
}

// How far the clock of the process behind the clock port is ahead of ours, from the CLOCK round trip with the
// smallest round-trip time (the minimal server answers it); *rtt gets that time. Under Wine the servers count
// another clock than a native client does.
bool ClockOffset(const Options& o, int64_t* offset, int64_t* rtt) {
  Connection c;
  c.socket = Open(o, o.clock_port);
  if (c.socket == platform::kInvalidSocket) return false;
  platform::SetNonBlocking(c.socket, false);
  int64_t best_rtt = INT64_MAX;
  for (int i = 0; i < 40; ++i) {
    const std::string frame = Frame("CLOCK");
    const int64_t before = NowMicroseconds();
    if (!platform::SendAllBlocking(c.socket, frame.data(), frame.size())) break;
    std::vector<std::string> messages;
    while (messages.empty() && !c.failed) messages = Receive(c);
    const int64_t after = NowMicroseconds();
    if (messages.empty()) break;
    const int64_t theirs = NumberAfter(messages[0], "\"t_us\":");
    if (after - before < best_rtt) {
      best_rtt = after - before;
      *offset = theirs - (before + after) / 2;
    }
  }
  platform::CloseSocket(c.socket);
  *rtt = best_rtt;
  return best_rtt != INT64_MAX;
}

// One set of receivers with the connection that fires their message, on a watch of its own.
struct FanOutGroup {
  Options o;                      // the port, trigger and marker of this group
  std::vector<Connection> conns;  // the receivers, then the trigger
  size_t receivers = 0;
  platform::SocketWatch watch;
  bool trigger_write_watched = false;
  std::string control_in;
  // Per message: the server's stamp in its clock (0: a receiver missed it) and our time of the last receipt.
  std::vector<int64_t> stamps, last_of, spans, busy_times, cpu_times;
  int failures = 0;
};

// Opens the group's receivers and its trigger; false with a message in *error.
bool OpenGroup(FanOutGroup& g, std::string* error) {
  const Options& o = g.o;
  if (!Setup(o, g.conns, *error)) return false;
  g.receivers = g.conns.size();
  Connection trigger;
  trigger.socket = Open(o, o.control_port ? o.control_port : o.port);
  std::string why;
  if (trigger.socket == platform::kInvalidSocket ||
      (o.websocket && !o.control_port && !UpgradeToWebSocket(o, trigger, o.timeout, &why))) {
    *error = "cannot connect the trigger" + (why.empty() ? "" : ": " + why);
    return false;
  }
  g.conns.push_back(trigger);
  // One watch over every connection, kept for all the messages: a poll over a thousand sockets, asleep while
  // the server prepares a message, would spend a rescan of all of them on waking before it read the first reply.
  bool watched = g.watch.Valid();
  for (size_t i = 0; watched && i < g.conns.size(); ++i) watched = g.watch.Add(g.conns[i].socket, i);
  if (!watched) {
    *error = "the connections cannot be watched (error " + std::to_string(platform::LastSocketError()) + ")";
    return false;
  }
  return true;
}

// Fires message k and waits until every receiver has it (or the time-out); prints the message's line.
void MeasureMessage(FanOutGroup& g, int k, const char* group_name) {
  const Options& o = g.o;
  const std::string marker = Replace(o.marker, "%K%", std::to_string(k));
  Connection& t = g.conns.back();
  const int64_t sent = NowMicroseconds();
  if (o.control_port) {
    t.out += Replace(o.trigger_line, "%K%", std::to_string(k)) + "\n";
    Flush(t);
  } else {
    Send(t, "BROADCAST " + std::to_string(k));
  }
  std::vector<platform::SocketWatch::Ready> ready;
  size_t received = 0;
  int64_t first = 0, last = 0, stamp = 0, delivered = 0, busy = 0, cpu = -1;
  bool control_answered = o.control_port == 0;
  const int64_t deadline = sent + static_cast<int64_t>(o.timeout * 1e6);
  while ((received < g.receivers || !control_answered) && NowMicroseconds() < deadline) {
    if (t.out.empty() != !g.trigger_write_watched) {
      g.trigger_write_watched = !t.out.empty();
      g.watch.WatchWriting(t.socket, g.receivers, g.trigger_write_watched);
    }
    if (g.watch.Wait(100, &ready) <= 0) continue;
    for (const auto& entry : ready) {
      const size_t i = static_cast<size_t>(entry.tag);
      Connection& c = g.conns[i];
      if (entry.writable) Flush(c);
      if (!entry.readable && !entry.failed) continue;
      if (i == g.receivers && o.control_port) {
        char buffer[65536];
        const long got = platform::ReceiveSome(c.socket, buffer, sizeof buffer);
        if (got > 0) g.control_in.append(buffer, static_cast<size_t>(got));
        const size_t end = g.control_in.find('\n');
        if (end != std::string::npos) {
          const std::string line = g.control_in.substr(0, end);
          if (line.find("\"ok\":true") == std::string::npos)
            std::fprintf(stderr, "tcp_load: trigger failed: %s\n", line.c_str());
          // The devhost tells when it called the plug-in with the event and how long the calls took.
          delivered = NumberAfter(line, "\"delivered_at_us\":");
          busy = NumberAfter(line, "\"host_busy_us\":");
          if (line.find("\"host_cpu_us\":") != std::string::npos) cpu = NumberAfter(line, "\"host_cpu_us\":");
          g.control_in.erase(0, end + 1);
          control_answered = true;
        }
        continue;
      }
      const auto messages = Receive(c);
      const int64_t now = NowMicroseconds();
      for (const auto& m : messages) {
        if (i >= g.receivers || c.got_k >= k || m.find(marker) == std::string::npos) {
          ++pushed_messages;
          continue;
        }
        c.got_k = k;
        if (!stamp) stamp = StampOf(m);
        if (!first) first = now;
        last = now;
        ++received;
      }
    }
  }
  if (!stamp) stamp = delivered;
  if (received < g.receivers) {
    ++g.failures;
  } else {
    g.spans.push_back(last - sent);
    if (busy) g.busy_times.push_back(busy);
    if (cpu >= 0) g.cpu_times.push_back(cpu);
  }
  g.stamps.push_back(received < g.receivers ? 0 : stamp);
  g.last_of.push_back(last);
  std::printf(
      "{\"group\":\"%s\",\"k\":%d,\"sent_us\":%lld,\"first_us\":%lld,\"last_us\":%lld,\"stamp_us\":%lld,"
      "\"busy_us\":%lld,\"received\":%zu}\n",
      group_name, k, static_cast<long long>(sent), static_cast<long long>(first), static_cast<long long>(last),
      static_cast<long long>(stamp), static_cast<long long>(busy), received);
}

// Moves the group's stamps into our clock (the offset interpolated between the two measured) and answers the
// times from each stamp to the last receipt.
std::vector<int64_t> StampedSpans(const FanOutGroup& g, int64_t clock_start, int64_t clock_end, int64_t offset_start,
                                  int64_t offset_end) {
  std::vector<int64_t> spans;
  for (size_t k = 0; k < g.stamps.size(); ++k) {
    if (!g.stamps[k]) continue;
    const double share = clock_end > clock_start ? static_cast<double>(g.stamps[k] - offset_start - clock_start) /
                                                       static_cast<double>(clock_end - clock_start)
                                                 : 0;
    const int64_t offset = offset_start + static_cast<int64_t>(share * static_cast<double>(offset_end - offset_start));
    spans.push_back(g.last_of[k] - (g.stamps[k] - offset));
  }
  return spans;
}

int FanOut(const Options& o) {
  // Stamps from the servers are moved into our clock. The offset is taken while the servers are idle, before the
  // connections open and after they closed, and interpolated: the two clocks may run at slightly different rates.
  int64_t offset_start = 0, offset_end = 0, rtt_start = 0, rtt_end = 0;
  const int64_t clock_start = NowMicroseconds();
  if (o.clock_port && !ClockOffset(o, &offset_start, &rtt_start)) {
    std::printf("{\"mode\":\"fanout\",\"error\":\"no clock answer on the clock port\"}\n");
    return 1;
  }
  FanOutGroup measured;
  measured.o = o;
  // The anchor: as many raw receivers of a minimal server, fired by BROADCAST, whose messages take turns with the
  // measured server's. Both then meet the same state of the machine, which moves from second to second.
  FanOutGroup anchor;
  const bool with_anchor = o.anchor_port != 0;
  if (with_anchor) {
    anchor.o = o;
    anchor.o.port = o.anchor_port;
    anchor.o.steps.clear();
    anchor.o.control_port = 0;
    anchor.o.marker = "t_us";
    anchor.o.websocket = false;
  }
  std::string error;
  // The anchor's receivers first: the set-up time reported is the measured server's.
  if ((with_anchor && !OpenGroup(anchor, &error)) || !OpenGroup(measured, &error)) {
    std::printf("{\"mode\":\"fanout\",\"error\":\"%s\"}\n", error.c_str());
    return 1;
  }
  for (int k = 1; k <= o.messages; ++k) {
    // The order within a pair alternates, so that neither always follows the other.
    if (with_anchor && k % 2 == 1) MeasureMessage(anchor, k, "anchor");
    MeasureMessage(measured, k, "measured");
    if (with_anchor && k % 2 == 0) MeasureMessage(anchor, k, "anchor");
  }
  for (auto* g : {&measured, &anchor})
    for (auto& c : g->conns) platform::CloseSocket(c.socket);
  const int64_t clock_end = NowMicroseconds();
  if (o.clock_port && !ClockOffset(o, &offset_end, &rtt_end)) offset_end = offset_start;
  const auto stamped = StampedSpans(measured, clock_start, clock_end, offset_start, offset_end);
  std::string anchor_json;
  if (with_anchor) {
    const auto anchor_stamped = StampedSpans(anchor, clock_start, clock_end, offset_start, offset_end);
    anchor_json = ",\"anchor\":{\"failures\":" + std::to_string(anchor.failures) +
                  ",\"stamped\":" + std::to_string(anchor_stamped.size()) +
                  ",\"p50_from_stamp_us\":" + std::to_string(Percentile(anchor_stamped, 0.5)) +
                  ",\"p99_from_stamp_us\":" + std::to_string(Percentile(anchor_stamped, 0.99)) + "}";
  }
  std::printf(
      "{\"mode\":\"fanout\",\"clock_offset_us\":[%lld,%lld],\"clock_rtt_us\":[%lld,%lld],\"conns\":%zu,\"messages\":%d,"
      "\"failures\":%d,\"p50_from_send_us\":%lld,"
      "\"p99_from_send_us\":%lld,\"stamped\":%zu,\"p50_from_stamp_us\":%lld,\"p99_from_stamp_us\":%lld,"
      "\"p50_host_busy_us\":%lld,\"p50_host_cpu_us\":%lld,\"pushed\":%lld,\"setup_seconds\":%.1f%s}\n",
      static_cast<long long>(offset_start), static_cast<long long>(offset_end), static_cast<long long>(rtt_start),
      static_cast<long long>(rtt_end), measured.receivers, o.messages, measured.failures,
      static_cast<long long>(Percentile(measured.spans, 0.5)), static_cast<long long>(Percentile(measured.spans, 0.99)),
      stamped.size(), static_cast<long long>(Percentile(stamped, 0.5)),
      static_cast<long long>(Percentile(stamped, 0.99)), static_cast<long long>(Percentile(measured.busy_times, 0.5)),
      static_cast<long long>(measured.cpu_times.empty() ? -1 : Percentile(measured.cpu_times, 0.5)),
      static_cast<long long>(pushed_messages), setup_seconds, anchor_json.c_str());
  std::fflush(stdout);
  return measured.failures || anchor.failures ? 1 : 0;
}

int Hold(const Options& o) {
  std::vector<Connection> conns;
  std::string error;
  if (!Setup(o, conns, error)) {
    std::printf("{\"mode\":\"hold\",\"error\":\"%s\"}\n", error.c_str());
    return 1;
  }
  std::printf("{\"mode\":\"hold\",\"conns\":%d,\"ready\":true,\"pushed\":%lld}\n", o.conns,
              static_cast<long long>(pushed_messages));
  std::fflush(stdout);
  std::vector<platform::PollEntry> entries;
  const int64_t end = NowMicroseconds() + static_cast<int64_t>(o.seconds * 1e6);
  while (NowMicroseconds() < end) Pass(conns, entries, 100, [](size_t, const std::string&, int64_t) {});
  for (auto& c : conns) platform::CloseSocket(c.socket);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "Usage: tcp_load pingpong|fanout|hold [options]\n"
               "  --host A --port N --conns N      where to connect (127.0.0.1, 9751) and how many connections\n"
               "  --step TEXT                      a set-up request of each connection (repeatable, in order)\n"
               "  --request TEXT                   pingpong: the request each connection repeats\n"
               "  --seconds S --warmup S           pingpong: measured time after a warm-up; hold: how long\n"
               "  --messages N                     fanout: messages to time (50)\n"
               "  --control-port N --trigger TEXT  fanout: fire by sending the line TEXT to this port (%%K%% = n);\n"
               "                                   without them a BROADCAST message on an extra connection fires\n"
               "  --marker TEXT                    fanout: text that the pushed frame of message %%K%% contains\n"
               "  --timeout S                      fanout: longest wait for one message (20)\n"
               "  --setup-timeout S                longest time for the set-up of all connections (120)\n"
               "  --clock-port N                   fanout: a minimal server in the servers' clock (under Wine the\n"
               "                                   servers' stamps are moved into this client's clock through it)\n"
               "  --anchor-port N                  fanout: as many raw receivers of a minimal server on this port,\n"
               "                                   its BROADCAST taking turns with each measured message; the\n"
               "                                   summary's \"anchor\" has its times\n"
               "  --websocket                      upgrade every connection to WebSocket on the port (an HTTP\n"
               "                                   port) and send masked text frames instead of length prefixes\n"
               "In templates %%I%% is the connection's number and %%CONN_ID%% the id its first reply carried.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--websocket") {
      o.websocket = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--host")
      o.host = value;
    else if (arg == "--port")
      o.port = std::atoi(value.c_str());
    else if (arg == "--conns")
      o.conns = std::atoi(value.c_str());
    else if (arg == "--seconds")
      o.seconds = std::atof(value.c_str());
    else if (arg == "--warmup")
      o.warmup = std::atof(value.c_str());
    else if (arg == "--step")
      o.steps.push_back(value);
    else if (arg == "--request")
      o.request = value;
    else if (arg == "--messages")
      o.messages = std::atoi(value.c_str());
    else if (arg == "--control-port")
      o.control_port = std::atoi(value.c_str());
    else if (arg == "--trigger")
      o.trigger_line = value;
    else if (arg == "--marker")
      o.marker = value;
    else if (arg == "--timeout")
      o.timeout = std::atof(value.c_str());
    else if (arg == "--setup-timeout")
      o.setup_timeout = std::atof(value.c_str());
    else if (arg == "--clock-port")
      o.clock_port = std::atoi(value.c_str());
    else if (arg == "--anchor-port")
      o.anchor_port = std::atoi(value.c_str());
    else
      return Usage();
  }
  if (o.conns < 1 || o.port <= 0 || o.messages < 1) return Usage();
  if (!platform::InitSockets()) {
    std::fprintf(stderr, "tcp_load: sockets cannot start\n");
    return 1;
  }
  if (o.mode == "pingpong" && !o.request.empty()) return PingPong(o);
  if (o.mode == "fanout" && (o.control_port == 0 || !o.trigger_line.empty())) return FanOut(o);
  if (o.mode == "hold") return Hold(o);
  return Usage();
}
