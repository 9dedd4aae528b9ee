// The minimal select server: the least work a server of the plug-in's design can do per request, so that the
// plug-in's figures can be read against it. One thread, one wait over every socket (the plug-in's own: epoll natively,
// select with a large FD_SETSIZE on Windows, through platform/Socket_watch.h), non-blocking sockets with TCP_NODELAY,
// per-client outgoing buffers written while the socket takes them.
//   HTTP port: requests framed by Content-Length, keep-alive; every request gets the same fixed JSON reply, or a
//              larger fixed one when the request line names the path /big.
//   Raw port:  4-byte little-endian length prefix both ways; every message gets the fixed reply, except a message
//              that starts with BROADCAST, which pushes one 200-byte frame to every other raw client. The frame
//              carries the server's monotonic time (microseconds) at which the command was read. A message that
//              starts with CLOCK is answered with that time now, so that a client can relate its clock to ours.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Socket_watch.h"

namespace {

using platform::SocketHandle;

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A JSON-RPC reply of exactly `bytes` bytes (at least the bare frame).
std::string FixedReply(size_t bytes) {
  const std::string head = R"({"jsonrpc":"2.0","result":")", tail = R"(","id":1})";
  const size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  return head + std::string(fill, 'x') + tail;
}

std::string HttpFrame(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/json\r\n\r\n" + body;
}

std::string PrefixFrame(const std::string& body) {
  const uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return frame + body;
}

// The pushed frame: 200 bytes of payload, the send time inside.
std::string BroadcastFrame(int64_t stamp_us) {
  std::string body =
      R"({"jsonrpc":"2.0","method":"public_mess","result":{"t_us":)" + std::to_string(stamp_us) + R"(,"text":")";
  const std::string tail = "\"}}";
  body += std::string(200 > body.size() + tail.size() ? 200 - body.size() - tail.size() : 0, 'm') + tail;
  return PrefixFrame(body);
}

struct Client {
  SocketHandle socket;
  bool raw;
  std::string in;
  std::string out;
  size_t out_offset = 0;
  bool closing = false;
  bool write_watched = false;
};

struct Server {
  std::string small_reply_http, big_reply_http, small_reply_raw;
  std::list<Client> clients;
  uint64_t requests = 0, broadcasts = 0;
};

// Writes what the socket takes now; the rest waits for the socket to report writable.
void Flush(Client& client) {
  while (client.out_offset < client.out.size()) {
    const long sent =
        platform::SendSome(client.socket, client.out.data() + client.out_offset, client.out.size() - client.out_offset);
    if (sent < 0) {
      if (!platform::WouldBlock(platform::LastSocketError())) client.closing = true;
      break;
    }
    client.out_offset += static_cast<size_t>(sent);
  }
  if (client.out_offset == client.out.size()) {
    client.out.clear();
    client.out_offset = 0;
  }
}

// Case-insensitive search for the header's value inside the header block; -1 when absent or not a number.
long ContentLength(const std::string& header) {
  static const char kName[] = "content-length:";
  const size_t name_length = sizeof kName - 1;
  for (size_t i = 0; i + name_length <= header.size(); ++i) {
    size_t j = 0;
    while (j < name_length && std::tolower(static_cast<unsigned char>(header[i + j])) == kName[j]) ++j;
    if (j < name_length) continue;
    size_t k = i + name_length;
    while (k < header.size() && header[k] == ' ') ++k;
    long value = 0;
    bool digits = false;
    while (k < header.size() && header[k] >= '0' && header[k] <= '9' && value < (1L << 24)) {
      value = value * 10 + (header[k++] - '0');
      digits = true;
    }
    return digits ? value : -1;
  }
  return -1;
}

// Takes every complete request out of the client's input and queues its reply.
void HandleInput(Server& server, Client& client) {
  size_t at = 0;
  for (;;) {
    if (client.raw) {
      if (client.in.size() - at < 4) break;
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<unsigned char>(client.in[at + i])) << (8 * i);
      if (length == 0 || length > (1u << 24)) {
        client.closing = true;
        return;
      }
      if (client.in.size() - at - 4 < length) break;
      const bool broadcast = length >= 9 && client.in.compare(at + 4, 9, "BROADCAST") == 0;
      const bool clock = length >= 5 && client.in.compare(at + 4, 5, "CLOCK") == 0;
      at += 4 + length;
      ++server.requests;
      if (clock) {
        client.out += PrefixFrame("{\"t_us\":" + std::to_string(NowMicroseconds()) + "}");
      } else if (broadcast) {
        ++server.broadcasts;
        const std::string frame = BroadcastFrame(NowMicroseconds());
        for (auto& other : server.clients) {
          if (!other.raw || &other == &client || other.closing) continue;
          other.out += frame;
          Flush(other);
        }
      } else {
        client.out += server.small_reply_raw;
      }
    } else {
      const size_t end = client.in.find("\r\n\r\n", at);
      if (end == std::string::npos) {
        if (client.in.size() - at > 16 * 1024) client.closing = true;
        break;
      }
      const std::string header = client.in.substr(at, end + 4 - at);
      const long length = ContentLength(header);
      if (length < 0) {
        client.closing = true;
        return;
      }
      if (client.in.size() - (end + 4) < static_cast<size_t>(length)) break;
      const size_t line_end = header.find("\r\n");
      const bool big = header.substr(0, line_end).find(" /big") != std::string::npos;
      at = end + 4 + static_cast<size_t>(length);
      ++server.requests;
      client.out += big ? server.big_reply_http : server.small_reply_http;
    }
  }
  client.in.erase(0, at);
  Flush(client);
}

void ReadClient(Server& server, Client& client) {
  char buffer[64 * 1024];
  for (;;) {
    const long got = platform::ReceiveSome(client.socket, buffer, sizeof buffer);
    if (got == 0) {
      client.closing = true;
      return;
    }
    if (got < 0) {
      if (!platform::WouldBlock(platform::LastSocketError())) client.closing = true;
      break;
    }
    client.in.append(buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buffer) break;
  }
  HandleInput(server, client);
}

uint64_t TagOf(const Client& client) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&client));
}

// Takes the clients waiting on a listener (a bounded number per pass, so that served clients are not starved).
void Accept(Server& server, platform::SocketWatch& watch, SocketHandle listener, bool raw) {
  for (int i = 0; i < 64; ++i) {
    uint32_t error = 0;
    const SocketHandle socket = platform::AcceptClient(listener, nullptr, &error);
    if (socket == platform::kInvalidSocket) return;
    platform::SetNonBlocking(socket, true);
    platform::SetNoDelay(socket);
    server.clients.push_back(Client{socket, raw});
    if (!watch.Add(socket, TagOf(server.clients.back()))) {
      platform::CloseSocket(socket);
      server.clients.pop_back();
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "Usage: minimal_server [--http-port N] [--raw-port N] [--reply-bytes N] [--big-reply-bytes N]\n"
               "Serves a fixed JSON reply over HTTP (Content-Length framing, keep-alive) and over the 4-byte length\n"
               "prefix; a raw message starting with BROADCAST pushes a 200-byte frame to every other raw client.\n"
               "Defaults: ports 9851 and 9850, reply 40 bytes, big reply (path /big) 4000 bytes.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int http_port = 9851, raw_port = 9850;
  size_t reply_bytes = 40, big_reply_bytes = 4000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value <= 0) return Usage();
    if (arg == "--http-port")
      http_port = static_cast<int>(value);
    else if (arg == "--raw-port")
      raw_port = static_cast<int>(value);
    else if (arg == "--reply-bytes")
      reply_bytes = static_cast<size_t>(value);
    else if (arg == "--big-reply-bytes")
      big_reply_bytes = static_cast<size_t>(value);
    else
      return Usage();
  }
  if (!platform::InitSockets()) {
    std::fprintf(stderr, "minimal_server: sockets cannot start\n");
    return 1;
  }
  uint32_t error = 0;
  const SocketHandle http = platform::ListenTcp(static_cast<uint16_t>(http_port), true, &error);
  const SocketHandle raw = platform::ListenTcp(static_cast<uint16_t>(raw_port), true, &error);
  if (http == platform::kInvalidSocket || raw == platform::kInvalidSocket) {
    std::fprintf(stderr, "minimal_server: cannot listen on 127.0.0.1:%d / %d (error %u)\n", http_port, raw_port,
                 static_cast<unsigned>(error));
    return 1;
  }
  platform::SetNonBlocking(http, true);
  platform::SetNonBlocking(raw, true);

  Server server;
  server.small_reply_http = HttpFrame(FixedReply(reply_bytes));
  server.big_reply_http = HttpFrame(FixedReply(big_reply_bytes));
  server.small_reply_raw = PrefixFrame(FixedReply(reply_bytes));
  std::printf("minimal_server: http 127.0.0.1:%d, raw 127.0.0.1:%d, reply %zu bytes, big reply %zu bytes\n", http_port,
              raw_port, reply_bytes, big_reply_bytes);
  std::fflush(stdout);

  // The same wait as the plug-in's loop: a watch the system keeps, tags 0 and 1 for the listeners, a client's
  // address for the client; a client's writing is watched while output waits for it.
  platform::SocketWatch watch;
  if (!watch.Valid() || !watch.Add(http, 0) || !watch.Add(raw, 1)) {
    std::fprintf(stderr, "minimal_server: no watch (error %u)\n", static_cast<unsigned>(platform::LastSocketError()));
    return 1;
  }
  std::vector<platform::SocketWatch::Ready> ready;
  for (;;) {
    for (Client& client : server.clients) {
      if (client.out.empty() == !client.write_watched) continue;
      client.write_watched = !client.out.empty();
      watch.WatchWriting(client.socket, TagOf(client), client.write_watched);
    }
    if (watch.Wait(1000, &ready) < 0) {
      if (platform::WouldBlock(platform::LastSocketError())) continue;
      std::fprintf(stderr, "minimal_server: the wait failed (error %u)\n",
                   static_cast<unsigned>(platform::LastSocketError()));
      return 1;
    }
    for (const auto& entry : ready) {
      if (entry.tag <= 1) {
        if (entry.readable) Accept(server, watch, entry.tag == 0 ? http : raw, entry.tag == 1);
        continue;
      }
      Client& client = *reinterpret_cast<Client*>(static_cast<uintptr_t>(entry.tag));
      if (entry.failed) client.closing = true;
      if (!client.closing && entry.readable) ReadClient(server, client);
      if (!client.closing && entry.writable) Flush(client);
    }
    for (auto it = server.clients.begin(); it != server.clients.end();) {
      if (it->closing) {
        watch.Remove(it->socket);
        platform::CloseSocket(it->socket);
        it = server.clients.erase(it);
      } else {
        ++it;
      }
    }
  }
}
