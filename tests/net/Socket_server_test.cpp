// The socket server loop over real loopback sockets: framing in pieces, pipelining, refusals, the outgoing
// buffers and their bound, many clients, and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Timing.h"
#include "net/Action_delivery.h"
#include "net/Connection_limits.h"
#include "net/Framing.h"
#include "net/Listener.h"
#include "net/Outbox.h"
#include "net/Requests.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "state/Action_outlet.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"

namespace {

using platform::SocketHandle;

// The time limits and rules of the next TestServer made (ScopedLimits sets them for one test).
net::TimeLimits g_time_limits;
net::ServingRules g_rules;

// A listener on an ephemeral loopback port whose requests are answered by an echo of the body, or by the handler a
// test puts in its place.
class TestServer {
 public:
  using Handler = std::function<std::u16string(const net::ClientState& client, std::string_view body, bool http)>;
  // With use_registry the closed sockets go to the real connection registry instead of being recorded here.
  explicit TestServer(bool raw_tcp, bool use_registry = false)
      : listener_(0, raw_tcp ? net::Framing::kLengthPrefix : net::Framing::kHttp, u"SocketThreadStartError",
                  Handlers(use_registry)) {
    listener_.server.limits = g_time_limits;
    EXPECT_TRUE(net::StartListener(listener_, std::make_shared<const net::ServingRules>(g_rules)));
    port_ = platform::LocalPort(listener_.server.listening);
  }
  // Stops and starts again under other rules, as a stop and a start of serving do; the clients stay. The port is
  // a new one.
  void Restart(const net::ServingRules& rules) {
    Stop();
    EXPECT_TRUE(net::StartListener(listener_, std::make_shared<const net::ServingRules>(rules)));
    port_ = platform::LocalPort(listener_.server.listening);
  }
  ~TestServer() { Stop(); }
  // Requests from now on go to handler instead of the echo.
  void SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void Stop() { net::StopListener(listener_); }
  uint16_t port() const { return port_; }
  SocketHandle last_socket() {
    std::lock_guard lock(mutex_);
    return last_socket_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool released(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    return released_.count(socket) > 0;
  }
  // Whether the release of the socket asked for its connections to be deleted (raw TCP) rather than unbound.
  bool released_as_raw(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    const auto found = released_.find(socket);
    return found != released_.end() && found->second;
  }
  net::ListenerThread& listener() { return listener_; }

 private:
  net::RequestHandlers Handlers(bool use_registry) {
    net::RequestHandlers handlers;
    handlers.request = [this](const net::ClientState& client, std::string_view body, bool http) {
      Handler replaced;
      {
        std::lock_guard lock(mutex_);
        last_socket_ = client.socket;
        ++requests_;
        replaced = handler_;
      }
      if (replaced) return replaced(client, body, http);
      return std::u16string(http ? u"http:" : u"tcp:") + platform::Utf8ToUtf16(body);
    };
    if (!use_registry) {
      handlers.release = [this](SocketHandle socket, bool raw) {
        std::lock_guard lock(mutex_);
        released_[socket] = raw;
      };
    }
    return handlers;
  }

  std::mutex mutex_;
  Handler handler_;
  uint16_t port_ = 0;
  SocketHandle last_socket_ = platform::kInvalidSocket;
  int requests_ = 0;
  std::map<SocketHandle, bool> released_;  // socket -> released as a raw TCP client
  // Last: its end closes the clients that remain, which releases them through the handlers above.
  net::ListenerThread listener_;
};

class Client {
 public:
  explicit Client(uint16_t port) {
    uint32_t error = 0;
    socket_ = platform::ConnectTcp("127.0.0.1", port, &error);
    EXPECT_NE(socket_, platform::kInvalidSocket) << error;
  }
  ~Client() { Close(); }
  void Close() {
    platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  void Send(const std::string& bytes) { EXPECT_TRUE(platform::SendAllBlocking(socket_, bytes.data(), bytes.size())); }
  // Exactly count bytes, or what arrived before the peer closed or the time ran out (by default 3 s, scaled: a
  // reply that is due comes long before).
  std::string Read(size_t count, int64_t timeout_ms = test_timing::ScaledMs(3000)) {
    std::string out;
    const int64_t deadline = platform::MonotonicMilliseconds() + timeout_ms;
    while (out.size() < count) {
      const int64_t left = deadline - platform::MonotonicMilliseconds();
      if (left <= 0) break;
      std::vector<platform::PollEntry> entries = {{socket_, false, false, false, false}};
      if (platform::PollSockets(entries, static_cast<int>(left)) <= 0) continue;
      char buffer[65536];
      const long n = platform::ReceiveSome(socket_, buffer, std::min(sizeof buffer, count - out.size()));
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  std::string ReadFrame() {
    const std::string prefix = Read(4);
    if (prefix.size() < 4) return "<closed>";
    const uint32_t length = static_cast<unsigned char>(prefix[0]) | static_cast<unsigned char>(prefix[1]) << 8 |
                            static_cast<unsigned char>(prefix[2]) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(prefix[3])) << 24;
    return Read(length);
  }
  // The body of one HTTP reply; "<closed>" when none came.
  std::string ReadHttpBody() {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string byte = Read(1);
      if (byte.empty()) return "<closed>";
      head += byte;
    }
    const size_t at = head.find("Content-Length: ");
    if (head.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || at == std::string::npos) return "<bad head>" + head;
    return Read(std::stoul(head.substr(at + 16)));
  }
  // True when the server closes the connection within the time (no byte arrives before). Callers scale the time
  // where it bounds a close that is due; unscaled, it is a short look that proves nothing closed yet.
  bool ClosedWithin(int64_t timeout_ms) {
    const std::string extra = Read(1, timeout_ms);
    return extra.empty() && closed_;
  }
  SocketHandle socket() const { return socket_; }

 private:
  SocketHandle socket_;
  bool closed_ = false;
};

std::string Prefix(uint32_t length) {
  return std::string{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                     static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24 & 0xFF)};
}

std::string Body(size_t length, char fill = 'x') {
  return "{\"jsonrpc\":\"2.0\"," + std::string(length - 17, fill);
}

// A body of the given number of characters, most of them two-byte letters.
std::string Cyrillic(size_t characters) {
  std::string body = "{\"jsonrpc\":\"2.0\",";
  for (size_t i = 17; i < characters; ++i) body += "\xD0\xAF";
  return body;
}

std::string HttpRequest(const std::string& body, const std::string& extra_headers = "") {
  return "POST / HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(SocketServer, RawTcpPrefixAndBodyInPiecesGetOneReply) {
  TestServer server(true);
  Client client(server.port());
  const std::string body = Body(60);
  const std::string prefix = Prefix(60);
  client.Send(prefix.substr(0, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  client.Send(prefix.substr(2));
  for (size_t at : {0, 20, 45}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(server.requests(), 0);
    client.Send(body.substr(at, at == 45 ? std::string::npos : (at == 0 ? 20 : 25)));
  }
  EXPECT_EQ(client.ReadFrame(), "tcp:" + body);
  EXPECT_EQ(server.requests(), 1);
}

TEST(SocketServer, PipelinedRequestsAreAnsweredInOrderOnBothTransports) {
  {
    TestServer server(true);
    Client client(server.port());
    const std::string first = Body(50, 'a'), second = Body(70, 'b'), third = Body(46, 'c');
    client.Send(Prefix(50) + first + Prefix(70) + second + Prefix(46) + third.substr(0, 10));
    EXPECT_EQ(client.ReadFrame(), "tcp:" + first);
    EXPECT_EQ(client.ReadFrame(), "tcp:" + second);
    client.Send(third.substr(10));
    EXPECT_EQ(client.ReadFrame(), "tcp:" + third);
  }
  {
    TestServer server(false);
    Client client(server.port());
    const std::string first = Body(50, 'a'), second = Body(80, 'b');
    client.Send(HttpRequest(first) + HttpRequest(second, "content-length: 80\r\nConnection: keep-alive\r\n"));
    EXPECT_EQ(client.ReadHttpBody(), "http:" + first);
    EXPECT_EQ(client.ReadHttpBody(), "http:" + second);
  }
}

TEST(SocketServer, ShortBodiesAndUnacceptableLengthsCloseWithoutReply) {
  TestServer server(true);
  const std::vector<std::string> refused = {
      Prefix(45) + Body(45),          // 45 characters: too short to be a request
      Prefix(73) + Cyrillic(45),      // 45 characters in 73 bytes
      Prefix(0),                      // zero length
      Prefix(0xFFFFFFFF),             // negative
      Prefix(net::kMaxBodyBytes + 1)  // past the limit
  };
  for (const std::string& request : refused) {
    Client client(server.port());
    client.Send(request);
    EXPECT_TRUE(client.ClosedWithin(test_timing::ScaledMs(2000)));
  }
  EXPECT_EQ(server.requests(), 0);
  // The listener goes on: a 46-character body is served, and so is one exactly at the limit.
  Client client(server.port());
  client.Send(Prefix(46) + Body(46));
  EXPECT_EQ(client.ReadFrame(), "tcp:" + Body(46));
  client.Send(Prefix(75) + Cyrillic(46));
  EXPECT_EQ(client.ReadFrame(), "tcp:" + Cyrillic(46));
  const std::string largest = Body(net::kMaxBodyBytes);
  client.Send(Prefix(net::kMaxBodyBytes) + largest);
  EXPECT_EQ(client.ReadFrame(), "tcp:" + largest);
}

TEST(SocketServer, HttpRefusalsCloseWithoutReply) {
  TestServer server(false);
  const std::vector<std::string> refused = {
      "POST / HTTP/1.1\r\nHost: x\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nContent-Length: sixty\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nContent-Length: -60\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nX-Content-Length: 60\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nCookie: " + std::string(20000, 'c') + "\r\nContent-Length: 60\r\n\r\n" + Body(60),
      // Framings that a proxy in front could read otherwise.
      "POST / HTTP/1.1\r\nContent-Length: 60\r\nContent-Length: 61\r\n\r\n" + Body(61),
      "POST / HTTP/1.1\r\nContent-Length: 60\r\nTransfer-Encoding: chunked\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\ntransfer-encoding: identity\r\nContent-Length: 60\r\n\r\n" + Body(60),
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3c\r\n" + Body(60) + "\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length : 60\r\n\r\n" + Body(60),
  };
  for (const std::string& request : refused) {
    Client client(server.port());
    client.Send(request);
    EXPECT_TRUE(client.ClosedWithin(test_timing::ScaledMs(2000))) << request.substr(0, 60);
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST(SocketServer, RepliesDueBeforeABadPipelinedRequestAreWrittenBeforeTheClose) {
  {
    TestServer server(false);
    Client client(server.port());
    const std::string first = Body(50, 'a'), second = Body(60, 'b');
    client.Send(HttpRequest(first) + HttpRequest(second) +
                "POST / HTTP/1.1\r\nContent-Length: 60\r\nContent-Length: 6\r\n\r\n" + Body(60));
    EXPECT_EQ(client.ReadHttpBody(), "http:" + first);
    EXPECT_EQ(client.ReadHttpBody(), "http:" + second);
    EXPECT_TRUE(client.ClosedWithin(test_timing::ScaledMs(2000)));
  }
  {
    TestServer server(true);
    Client client(server.port());
    const std::string first = Body(50, 'a');
    client.Send(Prefix(50) + first + Prefix(0));
    EXPECT_EQ(client.ReadFrame(), "tcp:" + first);
    EXPECT_TRUE(client.ClosedWithin(test_timing::ScaledMs(2000)));
  }
}

TEST(SocketServer, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  TestServer server(false);
  Client client(server.port());
  const std::string body = Body(2000);
  client.Send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000\r\n\r\n");
  EXPECT_EQ(client.Read(25, test_timing::ScaledMs(2000)), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send(body);
  EXPECT_EQ(client.ReadHttpBody(), "http:" + body);
  // A request that will be refused gets no go-ahead, only the close.
  Client refused(server.port());
  refused.Send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9999999\r\n\r\n");
  EXPECT_TRUE(refused.ClosedWithin(test_timing::ScaledMs(2000)));
}

TEST(SocketServer, ClosingAClientReleasesItsConnections) {
  for (bool raw : {true, false}) {
    TestServer server(raw);
    SocketHandle served;
    {
      Client client(server.port());
      client.Send(raw ? Prefix(50) + Body(50) : HttpRequest(Body(50)));
      EXPECT_NE(raw ? client.ReadFrame() : client.ReadHttpBody(), "<closed>");
      served = server.last_socket();
    }
    const int64_t deadline = platform::MonotonicMilliseconds() + test_timing::ScaledMs(3000);
    while (!server.released(served) && platform::MonotonicMilliseconds() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server.released(served));
    EXPECT_EQ(server.released_as_raw(served), raw) << "raw TCP connections go with their socket, HTTP ones stay";
    EXPECT_FALSE(net::SendToSocket(served, u"late", raw ? net::Framing::kLengthPrefix : net::Framing::kHttp));
  }
}

// A stop keeps the clients; the library's unload (CloseAllClients) ends each of them as the loop would: released
// to the protocol, gone from the directory that other threads write through, its socket closed.
TEST(SocketServer, ClosingAllClientsEndsEachAsTheLoopDoes) {
  for (bool raw : {true, false}) {
    TestServer server(raw);
    Client client(server.port());
    client.Send(raw ? Prefix(50) + Body(50) : HttpRequest(Body(50)));
    ASSERT_NE(raw ? client.ReadFrame() : client.ReadHttpBody(), "<closed>");
    const SocketHandle served = server.last_socket();
    const net::Framing framing = raw ? net::Framing::kLengthPrefix : net::Framing::kHttp;
    server.Stop();
    EXPECT_FALSE(server.released(served));
    EXPECT_TRUE(net::SendToSocket(served, u"kept", framing)) << "a stopped listener still holds its clients";
    net::CloseAllClients(server.listener().server);
    EXPECT_TRUE(server.released(served));
    EXPECT_EQ(server.released_as_raw(served), raw);
    EXPECT_FALSE(net::SendToSocket(served, u"late", framing));
    EXPECT_TRUE(client.ClosedWithin(test_timing::ScaledMs(2000)));
  }
}

TEST(SocketServer, AClientThatNeverReadsDelaysNoOneAndIsClosedPastTheBound) {
  TestServer server(true);
  Client stuck(server.port());
  stuck.Send(Prefix(50) + Body(50));
  const int64_t wait_until = platform::MonotonicMilliseconds() + test_timing::ScaledMs(2000);
  while (server.requests() == 0 && platform::MonotonicMilliseconds() < wait_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const SocketHandle stuck_socket = server.last_socket();

  // Another thread pushes 64 KiB actions to the client that never reads, as the host thread would.
  std::atomic<bool> refused{false};
  std::atomic<int64_t> slowest_ms{0};
  std::thread pusher([&] {
    const std::u16string action(64 * 1024, u'a');
    for (int i = 0; i < 400 && !refused; ++i) {
      const int64_t start = platform::MonotonicMilliseconds();
      if (!net::SendToSocket(stuck_socket, action, net::Framing::kLengthPrefix)) refused = true;
      slowest_ms = std::max<int64_t>(slowest_ms, platform::MonotonicMilliseconds() - start);
    }
  });
  // Meanwhile a second client is answered at once, request after request: each within 1 s, scaled (a listener
  // blocked on the stuck client would answer none).
  Client other(server.port());
  for (int i = 0; i < 20; ++i) {
    const int64_t start = platform::MonotonicMilliseconds();
    other.Send(Prefix(60) + Body(60));
    EXPECT_EQ(other.ReadFrame(), "tcp:" + Body(60));
    EXPECT_LT(platform::MonotonicMilliseconds() - start, test_timing::ScaledMs(1000));
  }
  pusher.join();
  EXPECT_TRUE(refused);
  // Appending never waits for the client (a blocking write would hang here for good); the bound, 1 s scaled,
  // leaves room for a loaded machine.
  EXPECT_LT(slowest_ms, test_timing::ScaledMs(1000));
  // The stuck client is closed: after what it had buffered, its connection ends.
  EXPECT_TRUE(server.released(stuck_socket) || [&] {
    const int64_t until = platform::MonotonicMilliseconds() + test_timing::ScaledMs(3000);
    while (!server.released(stuck_socket) && platform::MonotonicMilliseconds() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server.released(stuck_socket);
  }());
}

TEST(SocketServer, ActionsFromAnotherThreadArriveWholeAndInOrder) {
  TestServer server(true);
  Client client(server.port());
  client.Send(Prefix(50) + Body(50));
  EXPECT_EQ(client.ReadFrame(), "tcp:" + Body(50));
  const SocketHandle socket = server.last_socket();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([socket, t] {
      for (int i = 0; i < 50; ++i) {
        const std::u16string text = platform::AsciiToUtf16(std::to_string(t) + ":" + std::to_string(i) + ":" +
                                                           std::string(static_cast<size_t>(100 * (i % 7)), 'p'));
        net::SendToSocket(socket, text, net::Framing::kLengthPrefix);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int next[4] = {0, 0, 0, 0};
  for (int n = 0; n < 200; ++n) {
    const std::string frame = client.ReadFrame();
    ASSERT_NE(frame, "<closed>");
    const int t = frame[0] - '0';
    ASSERT_TRUE(t >= 0 && t < 4);
    const size_t colon = frame.find(':', 2);
    EXPECT_EQ(std::stoi(frame.substr(2, colon - 2)), next[t]);
    EXPECT_EQ(frame.size() - colon - 1, static_cast<size_t>(100 * (next[t] % 7)));
    ++next[t];
  }
}

TEST(SocketServer, MessagesAppendedByReferenceKeepTheirOrderAmongCopiedOnes) {
  TestServer server(true);
  Client first(server.port());
  first.Send(Prefix(50) + Body(50));
  ASSERT_EQ(first.ReadFrame(), "tcp:" + Body(50));
  const SocketHandle first_socket = server.last_socket();
  Client second(server.port());
  second.Send(Prefix(50) + Body(50));
  ASSERT_EQ(second.ReadFrame(), "tcp:" + Body(50));
  const SocketHandle second_socket = server.last_socket();
  // 's': one message shared by both clients, appended by reference where nothing waits; 'c': a copy for the
  // first client only. Whatever waits when the next one comes, each client gets its messages in order.
  for (const std::string kinds : {"s", "ss", "sc", "cs", "scss", "ccsc"}) {
    std::vector<std::string> expected_first, expected_second;
    {
      net::OutboxWriter writer;
      for (size_t i = 0; i < kinds.size(); ++i) {
        const std::string text = kinds + "#" + std::to_string(i) + (kinds[i] == 's' ? " shared" : " copied");
        const std::string framed = net::FrameMessage(platform::AsciiToUtf16(text), net::Framing::kLengthPrefix);
        expected_first.push_back(text);
        if (kinds[i] == 's') {
          const auto shared = std::make_shared<const std::string>(framed);
          EXPECT_TRUE(writer.AppendShared(first_socket, shared));
          EXPECT_TRUE(writer.AppendShared(second_socket, shared));
          expected_second.push_back(text);
        } else {
          EXPECT_TRUE(writer.Append(first_socket, framed));
        }
      }
    }
    for (const auto& text : expected_first) EXPECT_EQ(first.ReadFrame(), text) << kinds;
    for (const auto& text : expected_second) EXPECT_EQ(second.ReadFrame(), text) << kinds;
  }
}

TEST(SocketServer, OutputTheListenerAppendsForAnEarlierClientGoesOutInTheSamePass) {
  TestServer server(true);
  Client earlier(server.port());  // served first in each pass
  earlier.Send(Prefix(50) + Body(50));
  EXPECT_EQ(earlier.ReadFrame(), "tcp:" + Body(50));
  const SocketHandle earlier_socket = server.last_socket();
  Client later(server.port());
  // A request of the later client makes the listener itself write to the earlier one, whose turn in the pass
  // is over; nothing else happens on either socket, so only that pass can carry it out promptly.
  server.SetHandler([earlier_socket](const net::ClientState&, std::string_view, bool) {
    net::SendToSocket(earlier_socket, u"for the earlier client", net::Framing::kLengthPrefix);
    return std::u16string(u"done");
  });
  later.Send(Prefix(50) + Body(50));
  EXPECT_EQ(later.ReadFrame(), "done");
  const int64_t replied = platform::MonotonicMilliseconds();
  EXPECT_EQ(earlier.ReadFrame(), "for the earlier client");
  const int64_t took = platform::MonotonicMilliseconds() - replied;
  // Promptly means within half the loop's longest wait, scaled; a later pass would come only at the loop's next
  // wake-up, kPollTimeoutMs after this one. Where the scaled bound reaches that wake-up it would prove nothing.
  const int64_t bound = test_timing::ScaledMs(net::kPollTimeoutMs / 2);
  if (bound >= net::kPollTimeoutMs)
    GTEST_SKIP() << "too slow here to tell this pass from the next one (the bound would be " << bound
                 << " ms, the loop wakes every " << net::kPollTimeoutMs << " ms); the output came after " << took
                 << " ms";
  EXPECT_LT(took, bound) << "the output waited for the loop's next wake-up";
}

TEST(SocketServer, OutputFromAnotherThreadForOneOfManyIdleClientsGoesOutInThePassItsWakeUpBrings) {
  // A pass gives turns to the sockets the wait reported, and to every client only now and then. With "now and
  // then" set beyond the test's length, output another thread appends for an idle client reaches it only if the
  // pass its wake-up brings gives every client a turn.
  TestServer server(true);
  server.Stop();
  server.listener().server.full_pass_interval_ms = 3600 * 1000;
  server.Restart({});
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Client>(server.port()));
    idle.back()->Send(Prefix(50) + Body(50));
    ASSERT_EQ(idle.back()->ReadFrame(), "tcp:" + Body(50));
  }
  const SocketHandle target = server.last_socket();
  for (int round = 0; round < 3; ++round) {
    std::thread([target] { net::SendToSocket(target, u"pushed", net::Framing::kLengthPrefix); }).join();
    EXPECT_EQ(idle.back()->ReadFrame(), "pushed") << "round " << round;
    // Another client's request in between: its pass is one that the wait reported.
    idle.front()->Send(Prefix(50) + Body(50));
    EXPECT_EQ(idle.front()->ReadFrame(), "tcp:" + Body(50));
  }
}

TEST(SocketServer, PastTheUnsentBudgetInAllTheClientHoldingTheMostIsClosedAndTheOthersStay) {
  TestServer server(true);
  // Two clients that never read: each first says something, so that its socket is known.
  const auto stuck_client = [&server](Client& client) {
    const int before = server.requests();
    client.Send(Prefix(50) + Body(50));
    const int64_t until = platform::MonotonicMilliseconds() + test_timing::ScaledMs(2000);
    while (server.requests() == before && platform::MonotonicMilliseconds() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.last_socket();
  };
  Client modest(server.port());
  Client greedy(server.port());
  const SocketHandle modest_socket = stuck_client(modest);
  const SocketHandle greedy_socket = stuck_client(greedy);
  // The modest one is given output until 256 KiB of it wait in the outbox (the system's buffers hold the first
  // part); pushes of 64 KiB, as an action's would be.
  const std::u16string chunk(32 * 1024, u'a');
  // The replies to their first messages go into the system's buffers in the loop's next turn; the count is taken
  // once they have (a busy machine may not have got there yet), so that it can be met again at the end.
  const int64_t settled = platform::MonotonicMilliseconds() + test_timing::ScaledMs(2000);
  while (net::UnsentBytesInAll() != 0 && platform::MonotonicMilliseconds() < settled)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t base = net::UnsentBytesInAll();
  for (int i = 0; i < 400 && net::UnsentBytesInAll() < base + 256 * 1024; ++i)
    ASSERT_TRUE(net::SendToSocket(modest_socket, chunk, net::Framing::kLengthPrefix));
  ASSERT_GE(net::UnsentBytesInAll(), base + 256 * 1024);
  // A budget 1 MiB above that; the greedy one passes it alone.
  const size_t budget = net::UnsentBytesInAll() + 1024 * 1024;
  net::ServingRules rules;
  rules.unsent_total_bytes = budget;
  server.Restart(rules);
  // Pushed whenever the total is within the budget (the loop moves what the system takes into its buffers), so
  // the greedy one's own output stays far below the 8 MiB bound of one client: only the budget can close it.
  const int64_t until = platform::MonotonicMilliseconds() + test_timing::ScaledMs(5000);
  while (!server.released(greedy_socket) && platform::MonotonicMilliseconds() < until) {
    if (net::UnsentBytesInAll() <= budget && !net::SendToSocket(greedy_socket, chunk, net::Framing::kLengthPrefix))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int64_t closed_until = platform::MonotonicMilliseconds() + test_timing::ScaledMs(3000);
  while (!server.released(greedy_socket) && platform::MonotonicMilliseconds() < closed_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.released(greedy_socket)) << "the client holding the most is closed";
  EXPECT_FALSE(server.released(modest_socket)) << "the others stay";
  EXPECT_LE(net::UnsentBytesInAll(), budget);
  // The rest of the world is served, and the count goes back with the clients.
  Client other(server.port());
  other.Send(Prefix(60) + Body(60));
  EXPECT_EQ(other.ReadFrame(), "tcp:" + Body(60));
  modest.Close();
  const int64_t gone = platform::MonotonicMilliseconds() + test_timing::ScaledMs(3000);
  while (net::UnsentBytesInAll() > base && platform::MonotonicMilliseconds() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(net::UnsentBytesInAll(), base);
}

// Time limits far beyond any test's length: filling a table of 2,000 sockets takes tens of seconds under a busy
// Wine, and a request left in progress on purpose must not reach the request limit meanwhile.
constexpr int64_t kHourMs = 3600 * 1000;
const net::TimeLimits kNoTimeLimits{kHourMs, kHourMs, kHourMs, kHourMs, kHourMs};

// Limits and trusted proxies of the loop for one test, restored when it ends.
struct ScopedLimits {
  ScopedLimits(uint32_t sockets_per_address, net::TimeLimits times = {}, std::u16string trusted_proxies = {}) {
    g_rules.max_sockets_per_address = sockets_per_address;
    g_rules.trusted_proxies = std::move(trusted_proxies);
    g_time_limits = times;
  }
  ~ScopedLimits() {
    g_rules = {};
    g_time_limits = {};
  }
};

TEST(SocketServer, AThousandClientsEachGetAReplyAndStopIsPrompt) {
  ScopedLimits limits(5000);
  TestServer server(true);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 1000; ++i) clients.push_back(std::make_unique<Client>(server.port()));
  for (size_t i = 0; i < clients.size(); ++i) clients[i]->Send(Prefix(60) + Body(60, static_cast<char>('a' + i % 26)));
  for (size_t i = 0; i < clients.size(); ++i)
    ASSERT_EQ(clients[i]->ReadFrame(), "tcp:" + Body(60, static_cast<char>('a' + i % 26))) << i;
  const int64_t start = platform::MonotonicMilliseconds();
  server.Stop();
  // Within 1.5 s, scaled: the loop sees the stop at its next wake-up at the latest (kPollTimeoutMs); one that
  // missed it would never end.
  EXPECT_LT(platform::MonotonicMilliseconds() - start, test_timing::ScaledMs(1500));
}

TEST(SocketServer, StopIsSeenPromptlyWhenIdle) {
  TestServer server(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t start = platform::MonotonicMilliseconds();
  server.Stop();
  // Within 1.5 s, scaled: the loop sees the stop at its next wake-up at the latest (kPollTimeoutMs); one that
  // missed it would never end.
  EXPECT_LT(platform::MonotonicMilliseconds() - start, test_timing::ScaledMs(1500));
}

// Waits until the condition holds, for at most three seconds, scaled.
template <typename Condition>
bool Eventually(Condition condition) {
  const int64_t deadline = platform::MonotonicMilliseconds() + test_timing::ScaledMs(3000);
  while (!condition()) {
    if (platform::MonotonicMilliseconds() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SocketServer, AClientKeptAcrossAStopIsServedAfterTheNextStart) {
  TestServer server(true);
  Client client(server.port());
  client.Send(Prefix(60) + Body(60, 'a'));
  ASSERT_EQ(client.ReadFrame(), "tcp:" + Body(60, 'a'));
  server.Stop();
  // The same port again: the listening socket was closed, the client kept.
  server.listener().server.port = server.port();
  ASSERT_TRUE(net::StartListener(server.listener()));
  client.Send(Prefix(60) + Body(60, 'b'));
  EXPECT_EQ(client.ReadFrame(), "tcp:" + Body(60, 'b'));
}

// Takes every descriptor the process may still open but `spare`, until destroyed. Natively a socket is a
// descriptor, so a listener then cannot get what its wait needs.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(size_t spare) {
    while (FILE* file = std::fopen("/dev/null", "rb")) files_.push_back(file);
    for (size_t i = 0; i < spare && !files_.empty(); ++i) {
      std::fclose(files_.back());
      files_.pop_back();
    }
  }
  ~DescriptorsTaken() {
    for (FILE* file : files_) std::fclose(file);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  std::vector<FILE*> files_;
};

TEST(SocketServer, AListenerThatCannotWaitSaysWhyAndGivesItsPortBack) {
  // Windows has no per-process descriptor limit to run into (and a socket there is no descriptor).
  if constexpr (!std::is_same_v<platform::SocketHandle, int>) GTEST_SKIP() << "no descriptor limit for sockets";
  net::ListenerThread listener(0, net::Framing::kLengthPrefix, u"SocketThreadStartError");
  ASSERT_TRUE(net::PrepareSocketServer(listener.server));
  {
    DescriptorsTaken taken(0);
    try {
      net::RunSocketServer(listener.server);
      ADD_FAILURE() << "the loop ran without a descriptor for its wait";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("Невозможно запустить проверку входящих соединений"), std::string::npos)
          << e.what();
    }
  }
  {
    // One left: the port opens, and the loop's thread finds none for its wait.
    DescriptorsTaken taken(1);
    ASSERT_TRUE(net::StartListener(listener));
    EXPECT_TRUE(Eventually([&] { return listener.finished.load(); }));
  }
  EXPECT_EQ(listener.server.listening, platform::kInvalidSocket);
  net::StopListener(listener);
}

// The transport's writer installed as the core installs it, for one test.
struct InstalledWriter {
  InstalledWriter() { state::SetActionWriter(net::OpenActionWrites); }
  ~InstalledWriter() { state::SetActionWriter({}); }
};

TEST(SendAction, RawTcpConnectionsGetEveryActionPushedAndEndWithTheirSocket) {
  state::test_seams::ClearConnections();
  InstalledWriter writer;
  TestServer server(true, true);
  Client client(server.port());
  client.Send(Prefix(50) + Body(50));
  ASSERT_EQ(client.ReadFrame(), "tcp:" + Body(50));
  const auto socket = static_cast<uint32_t>(server.last_socket());
  const state::ConnRef conn =
      state::SearchConnectionById(state::AddConnection(u"app", u"127.0.0.1", socket, true, state::kTransportTcp));
  ASSERT_TRUE(state::ConnectionExists(conn));

  std::thread host([&] {
    state::DeliverAction(conn, u"user_auth_state", u"8", true);
    state::DeliverActionToConnections({conn, conn}, u"public_mess", u"\"channel\":\"main\"");
  });
  host.join();
  EXPECT_EQ(client.ReadFrame(), "{\"jsonrpc\":\"2.0\",\"method\":\"user_auth_state\",\"result\":8}");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(client.ReadFrame(), "{\"jsonrpc\":\"2.0\",\"method\":\"public_mess\",\"result\":{\"channel\":\"main\"}}");

  client.Close();
  EXPECT_TRUE(Eventually([&] { return !state::ConnectionExists(conn); }));
}

TEST(SendAction, AnHttpConnectionGetsOneActionPerParkedRequestAndQueuesTheRest) {
  state::test_seams::ClearConnections();
  InstalledWriter writer;
  TestServer server(false, true);
  const std::u16string id = state::AddConnection(u"app", u"127.0.0.1", 0, false, state::kTransportHttp);
  const state::ConnRef conn = state::SearchConnectionById(id);
  state::DeliverAction(conn, u"user_auth_state", u"8", true);
  EXPECT_EQ(state::TakeHttpActions(id), u"[{\"method\":\"user_auth_state\",\"result\":8}]");

  // A get_actions parks its socket: the next action answers it as an HTTP reply, the one after is queued.
  Client client(server.port());
  client.Send(HttpRequest(Body(50)));
  ASSERT_EQ(client.ReadHttpBody(), "http:" + Body(50));
  state::SetConnectionSocket(conn, static_cast<uint32_t>(server.last_socket()));
  state::SetConnectionAutoActionsGet(conn, true);
  state::DeliverAction(conn, u"public_mess", u"\"n\":1", false);
  state::DeliverAction(conn, u"public_mess", u"\"n\":2", false);
  EXPECT_EQ(client.ReadHttpBody(), "{\"jsonrpc\":\"2.0\",\"method\":\"public_mess\",\"result\":{\"n\":1}}");
  EXPECT_FALSE(state::GetConnection(conn).auto_actions_get);
  EXPECT_EQ(state::TakeHttpActions(id), u"[{\"method\":\"public_mess\",\"result\":{\"n\":2}}]");

  // Parked again, then the client goes away: the connection stays without a socket and later actions queue.
  state::SetConnectionAutoActionsGet(conn, true);
  client.Close();
  EXPECT_TRUE(Eventually([&] { return state::GetConnection(conn).socket == 0; }));
  EXPECT_TRUE(state::ConnectionExists(conn));
  state::DeliverAction(conn, u"public_mess", u"\"n\":3", false);
  EXPECT_EQ(state::TakeHttpActions(id), u"[{\"method\":\"public_mess\",\"result\":{\"n\":3}}]");
  state::DeleteConnection(conn);
}

}  // namespace

namespace {

TEST(ClientLimits, AnAddressPastItsSocketLimitIsClosedAtOnceAndRegainsRoomAsItsSocketsClose) {
  ScopedLimits limits(3);
  for (const bool raw_tcp : {true, false}) {
    TestServer server(raw_tcp);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Client>(server.port()));
    Client refused(server.port());
    EXPECT_TRUE(refused.ClosedWithin(test_timing::ScaledMs(2000)));
    held[0]->Close();
    // The loop sees the close at its next pass; a newcomer is then served.
    std::unique_ptr<Client> newcomer;
    for (int attempt = 0; attempt < 20 && !newcomer; ++attempt) {
      auto client = std::make_unique<Client>(server.port());
      const std::string body = Body(60);
      client->Send(raw_tcp ? Prefix(60) + body : HttpRequest(body));
      const std::string reply = raw_tcp ? client->ReadFrame() : client->ReadHttpBody();
      if (reply != "<closed>") {
        EXPECT_EQ(reply, (raw_tcp ? "tcp:" : "http:") + body);
        newcomer = std::move(client);
      }
    }
    EXPECT_TRUE(newcomer != nullptr);
    for (size_t i = 1; i < held.size(); ++i) {
      held[i]->Send(raw_tcp ? Prefix(50) + Body(50) : HttpRequest(Body(50)));
      EXPECT_EQ(raw_tcp ? held[i]->ReadFrame() : held[i]->ReadHttpBody(), (raw_tcp ? "tcp:" : "http:") + Body(50));
    }
  }
}

TEST(ClientLimits, TimeLimitsCloseSlowAndIdleSocketsButNotTheOnesTheRegistryWaitsOn) {
  // The limits and the active client's pace grow with the lane's slowness: the clients that must stay open (the
  // active one between its requests, the raw TCP ones before their first message) are never closed only because
  // this machine is slow, and the active one still goes on past the idle limit. Request and first-message
  // limits; the idle limit twice as long; a request every half limit.
  const int64_t limit_ms = test_timing::ScaledMs(400);
  const int64_t pace_ms = limit_ms / 2;
  ScopedLimits limits(100, {limit_ms, 2 * limit_ms, limit_ms});
  state::test_seams::ClearConnections();
  {
    TestServer server(false, true);
    Client slow_header(server.port()), slow_body(server.port()), idle(server.port()), active(server.port());
    slow_header.Send("POST / HTTP/1.1\r\nHost: x");
    slow_body.Send("POST / HTTP/1.1\r\nContent-Length: 60\r\n\r\n{\"json");
    const int64_t start = platform::MonotonicMilliseconds();
    // Complete requests keep a socket in use past the idle limit; a byte now and then does not reset the limit
    // of an unfinished request.
    for (int i = 0; i < 6; ++i) {
      active.Send(HttpRequest(Body(50)));
      EXPECT_EQ(active.ReadHttpBody(), "http:" + Body(50)) << i;
      if (i < 3) slow_header.Send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
    }
    // Each is closed within its limit and the loop's check interval (1 s), with room to spare, scaled.
    EXPECT_TRUE(slow_header.ClosedWithin(test_timing::ScaledMs(2500)));
    EXPECT_TRUE(slow_body.ClosedWithin(test_timing::ScaledMs(2500)));
    // Not before the request limit of 400 ms (unscaled: the limit here is at least that).
    EXPECT_GE(platform::MonotonicMilliseconds() - start, 400);
    EXPECT_TRUE(idle.ClosedWithin(test_timing::ScaledMs(2500)));
    EXPECT_TRUE(active.ClosedWithin(test_timing::ScaledMs(3000)));
  }
  {
    TestServer server(true, true);
    Client silent(server.port()), logged_in(server.port()), anonymous(server.port());
    logged_in.Send(Prefix(50) + Body(50));
    ASSERT_EQ(logged_in.ReadFrame(), "tcp:" + Body(50));
    const auto socket = static_cast<uint32_t>(server.last_socket());
    const state::ConnRef conn =
        state::SearchConnectionById(state::AddConnection(u"app", u"127.0.0.1", socket, true, state::kTransportTcp));
    anonymous.Send(Prefix(50) + Body(50));
    ASSERT_EQ(anonymous.ReadFrame(), "tcp:" + Body(50));
    EXPECT_TRUE(silent.ClosedWithin(test_timing::ScaledMs(2500)));
    EXPECT_TRUE(anonymous.ClosedWithin(test_timing::ScaledMs(3000)));
    // The client with a logical connection outlives every limit and still gets what is pushed to it.
    EXPECT_FALSE(logged_in.ClosedWithin(100));
    InstalledWriter writer;
    state::DeliverAction(conn, u"user_auth_state", u"8", true);
    EXPECT_EQ(logged_in.ReadFrame(), "{\"jsonrpc\":\"2.0\",\"method\":\"user_auth_state\",\"result\":8}");
  }
  state::test_seams::ClearConnections();
}

TEST(ClientLimits, AFullTableClosesTheLongestIdleClientForANewcomer) {
  ScopedLimits limits(5000, kNoTimeLimits);
  TestServer server(false);
  Client busy(server.port());
  busy.Send("POST / HTTP/1.1\r\n");  // a request in progress: not closed for a newcomer
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The idlest: its request answered shows that the loop has taken it (and the busy client's bytes, which came
  // before) before any of the others connect, however slow the machine.
  Client oldest_idle(server.port());
  oldest_idle.Send(HttpRequest(Body(50)));
  ASSERT_EQ(oldest_idle.ReadHttpBody(), "http:" + Body(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::vector<std::unique_ptr<Client>> others;
  for (size_t i = 2; i < net::kMaxClientsPerListener; ++i) others.push_back(std::make_unique<Client>(server.port()));
  // The table is full once the loop has accepted them all: a request shows it has.
  others.back()->Send(HttpRequest(Body(50)));
  ASSERT_EQ(others.back()->ReadHttpBody(), "http:" + Body(50));
  Client newcomer(server.port());
  newcomer.Send(HttpRequest(Body(60)));
  EXPECT_EQ(newcomer.ReadHttpBody(), "http:" + Body(60));
  EXPECT_TRUE(oldest_idle.ClosedWithin(test_timing::ScaledMs(2000)));
  busy.Send("Content-Length: 55\r\n\r\n" + Body(55));
  EXPECT_EQ(busy.ReadHttpBody(), "http:" + Body(55));
}

TEST(ClientLimits, AFullTableOfOneProxiedClientsRequestsMakesRoomForAnotherClientOfTheProxy) {
  // Every socket comes from the trusted proxy; all but one carry requests in progress (their bodies never come)
  // for one client it names, so none is idle and the proxy's own address is held to no limit.
  ScopedLimits limits(5000, kNoTimeLimits, u"127.0.0.1");
  TestServer server(false);
  const std::string head =
      "POST / HTTP/1.1\r\nHost: localhost\r\nX-Forwarded-For: 10.0.0.1\r\nContent-Length: 60\r\n\r\n";
  std::vector<std::unique_ptr<Client>> flood;
  for (size_t i = 0; i < net::kMaxClientsPerListener; ++i) {
    flood.push_back(std::make_unique<Client>(server.port()));
    flood.back()->Send(head);
  }
  // The table is full once the loop has taken them all: the last one's body completes its request. It then starts
  // another, before the newcomer connects, so that no client is idle when the newcomer comes.
  flood.back()->Send(Body(60));
  ASSERT_EQ(flood.back()->ReadHttpBody(), "http:" + Body(60));
  flood.back()->Send(head);
  Client newcomer(server.port());
  newcomer.Send(HttpRequest(Body(50), "X-Forwarded-For: 10.0.0.2\r\n"));
  EXPECT_EQ(newcomer.ReadHttpBody(), "http:" + Body(50)) << "room was made from the client that holds the most";
}

TEST(ClientLimits, APollClosedToMakeRoomIsAnsweredWithNothingFirst) {
  // Every socket of the full table holds a parked get_actions of a client that the trusted proxy names, so none is
  // idle: room is made from that client's sockets, and the poll of the one closed is answered before it goes.
  ScopedLimits limits(5000, {}, u"127.0.0.1");
  state::test_seams::ClearConnections();
  InstalledWriter writer;
  TestServer server(false, true);
  std::atomic<size_t> parked{0};
  server.SetHandler([&](const net::ClientState& client, std::string_view body, bool /*http*/) {
    if (client.address != u"10.0.0.1") return std::u16string(u"http:") + platform::Utf8ToUtf16(body);
    const auto socket = static_cast<uint32_t>(client.socket);
    const state::ConnRef conn =
        state::SearchConnectionById(state::AddConnection(u"app", client.address, 0, false, state::kTransportHttp));
    state::ActionsRequest request;
    request.socket = socket;
    request.wait_seconds = 50;
    request.reply_prefix = u"{\"jsonrpc\":\"2.0\",\"result\":";
    request.reply_suffix = u",\"id\":7}";
    EXPECT_EQ(state::TakeActionsOrPark(conn, request).kind, state::ActionsAnswer::kParked);
    ++parked;
    return std::u16string();
  });
  const std::string poll = HttpRequest(Body(50), "X-Forwarded-For: 10.0.0.1\r\n");
  std::vector<std::unique_ptr<Client>> polls;
  // The first poll is the idlest by a clear margin, so it is the one closed.
  polls.push_back(std::make_unique<Client>(server.port()));
  polls.back()->Send(poll);
  ASSERT_TRUE(Eventually([&] { return parked.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (size_t i = 1; i < net::kMaxClientsPerListener; ++i) {
    polls.push_back(std::make_unique<Client>(server.port()));
    polls.back()->Send(poll);
  }
  // Two thousand requests take a while on an emulated lane: a bound of its own, scaled.
  const int64_t deadline = platform::MonotonicMilliseconds() + test_timing::ScaledMs(20000);
  while (parked.load() < net::kMaxClientsPerListener && platform::MonotonicMilliseconds() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(parked.load(), net::kMaxClientsPerListener);
  Client newcomer(server.port());
  newcomer.Send(HttpRequest(Body(60), "X-Forwarded-For: 10.0.0.2\r\n"));
  EXPECT_EQ(newcomer.ReadHttpBody(), "http:" + Body(60));
  EXPECT_EQ(polls.front()->ReadHttpBody(), "{\"jsonrpc\":\"2.0\",\"result\":[],\"id\":7}");
  EXPECT_TRUE(polls.front()->ClosedWithin(test_timing::ScaledMs(2000)));
  EXPECT_FALSE(polls[1]->ClosedWithin(50)) << "one socket is enough for one newcomer";
  server.Stop();
  state::test_seams::ClearConnections();
}

}  // namespace
