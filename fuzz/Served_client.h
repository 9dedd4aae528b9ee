// The fuzz targets' client of a listener without sockets: the protocol a listener installs (net::InstallProtocol)
// is fed the client's bytes in reads split where the fuzzer says, exactly as the event loop calls it, and what the
// protocol appended to the client's outbox is collected. Shared by the HTTP, WebSocket and raw TCP targets.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/Client.h"
#include "net/Event_loop.h"
#include "net/Framing.h"
#include "net/Outbox.h"
#include "net/Requests.h"
#include "platform/Text.h"

namespace fuzz {

// Stops the run with the property that failed; libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n%s\n", property, detail.c_str());
  std::abort();
}

// Printable bytes for a failure's detail.
inline std::string Shown(std::string_view bytes, size_t limit = 300) {
  std::string out;
  for (unsigned char c : bytes.substr(0, limit)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// What one client's bytes did.
struct Served {
  std::vector<std::string> bodies;        // each body as the request handler got it, in order
  std::vector<std::u16string> addresses;  // the client address of each of those requests
  std::vector<bool> form_urlencoded;      // the form media type of each
  std::vector<std::u16string> replies;    // the handler's reply to each
  std::string output;                     // every byte appended to the client's outbox, in order
  bool closed = false;                    // the serve function answered false: the loop closes the client
  bool close_after_output = false;        // a refusal or close frame was the last reply

  bool operator==(const Served&) const = default;
};

// The reply the fuzz targets' request handler gives: the body itself, as text; empty bodies have no reply.
inline std::u16string EchoReply(std::string_view body) {
  return platform::Utf8ToUtf16(body);
}

// Cuts the input's first bytes into read lengths: a count, then that many 16-bit cut points, taken modulo the
// length of the stream they are applied to. What is left is the payload.
struct Splits {
  std::vector<uint16_t> points;

  static Splits Consume(FuzzedDataProvider& provider) {
    Splits splits;
    const size_t count = provider.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < count && provider.remaining_bytes() > 0; ++i)
      splits.points.push_back(provider.ConsumeIntegral<uint16_t>());
    return splits;
  }

  // The stream cut at the points (sorted, duplicates give no empty read).
  std::vector<std::string_view> Apply(std::string_view stream) const {
    std::vector<size_t> at;
    for (uint16_t point : points)
      if (!stream.empty()) at.push_back(point % stream.size());
    std::sort(at.begin(), at.end());
    std::vector<std::string_view> reads;
    size_t start = 0;
    for (size_t cut : at) {
      if (cut <= start) continue;
      reads.push_back(stream.substr(start, cut - start));
      start = cut;
    }
    if (start < stream.size()) reads.push_back(stream.substr(start));
    return reads;
  }
};

// One listener's protocol, served on this thread (the thread counts as the loop's: appending wakes nobody).
class ServedProtocol {
 public:
  explicit ServedProtocol(net::Framing framing) {
    net::InstallProtocol(server_, framing, Handlers());
    server_.loop_thread = std::this_thread::get_id();
  }
  // The operator's rules the next inputs are served under.
  void SetRules(std::shared_ptr<const net::ServingRules> rules) { server_.rules = std::move(rules); }

  // A new client from the peer address sends the reads one after another; the handler echoes each body.
  Served Serve(const std::u16string& peer, const std::vector<std::string_view>& reads) {
    Served served;
    net::ClientState client;
    client.socket = kSocket;
    client.peer_address = peer;
    client.address = peer;
    net::RegisterClient(client, server_);
    current_ = &served;
    for (std::string_view read : reads) {
      if (!server_.serve(server_, client, std::string(read))) {
        served.closed = true;
        break;
      }
    }
    current_ = nullptr;
    served.close_after_output = client.close_after_output;
    {
      std::lock_guard lock(client.outbox->lock);
      if (client.outbox->pending_shared) served.output = *client.outbox->pending_shared;
      served.output += client.outbox->pending;
    }
    server_.release(server_, client);
    net::UnregisterClient(client);
    return served;
  }

  // The request and release handlers of every protocol served here.
  static net::RequestHandlers Handlers() {
    net::RequestHandlers handlers;
    handlers.request = [](const net::ClientState& client, std::string_view body, bool) {
      std::u16string reply = EchoReply(body);
      if (current_) {
        current_->bodies.emplace_back(body);
        current_->addresses.push_back(client.address);
        current_->form_urlencoded.push_back(client.form_urlencoded);
        current_->replies.push_back(reply);
      }
      return reply;
    };
    handlers.release = [](platform::SocketHandle, bool) {};
    return handlers;
  }

  // The same bytes read whole and read in the given pieces must do the same: the framings keep their state
  // between reads, and no cut may change what a client's bytes mean.
  Served ServeWholeAndSplit(const std::u16string& peer, std::string_view stream, const Splits& splits) {
    const Served whole = Serve(peer, {stream});
    const std::vector<std::string_view> reads = splits.Apply(stream);
    const Served split = Serve(peer, reads);
    if (!(whole == split)) {
      std::string detail = "stream: " + Shown(stream) + "\nreads:";
      for (std::string_view read : reads) detail += " " + std::to_string(read.size());
      detail += "\nwhole: " + std::to_string(whole.bodies.size()) + " bodies, closed " + std::to_string(whole.closed) +
                ", output " + Shown(whole.output) + "\nsplit: " + std::to_string(split.bodies.size()) +
                " bodies, closed " + std::to_string(split.closed) + ", output " + Shown(split.output);
      Fail("a split of the stream into reads changed what it did", detail);
    }
    return whole;
  }

 private:
  static constexpr platform::SocketHandle kSocket = 4242;
  static inline Served* current_ = nullptr;
  net::SocketServer server_;
};

}  // namespace fuzz
