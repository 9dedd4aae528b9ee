// A listener: one port, one framing, one thread running the event loop. The product has two, the raw TCP
// listener (length-prefixed messages, actions pushed as they happen) and the HTTP listener (one JSON-RPC request
// per HTTP request, framed by Content-Length).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/Event_loop.h"
#include "net/Framing.h"
#include "net/Requests.h"
#include "net/Serving_rules.h"

namespace net {

inline constexpr uint16_t kTcpPort = 9751;
inline constexpr uint16_t kHttpPort = 9752;

// One listener: its server and the thread that runs it. Lives as long as the library.
struct ListenerThread {
  // start_error_key: the translation key logged when the port cannot be opened; handlers: where requests and
  // closed sockets go (the product's by default).
  ListenerThread(uint16_t port, Framing framing, const char16_t* start_error_key, RequestHandlers handlers = {});
  // The library unloads: the clients' sockets are closed.
  ~ListenerThread();
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;
  SocketServer server;
  const char16_t* start_error_key;
  std::thread thread;
  std::atomic<bool> finished{true};
};

// Opens the port and starts the thread, which serves under the rules given (null: the defaults) until it stops;
// on failure logs Translate(start_error_key) + ". " + the reason (category Connections, error), leaves nothing
// open and returns false.
bool StartListener(ListenerThread& listener, std::shared_ptr<const ServingRules> rules = nullptr);
// Stops the loop and waits (keeping the main thread's messages moving) until the thread has ended, then joins
// it and lets its rules go. Does nothing when it does not run.
void StopListener(ListenerThread& listener);

// The product's two listeners, raw TCP on kTcpPort and HTTP on kHttpPort; each lives as long as the library.
ListenerThread& TcpListener();
ListenerThread& HttpListener();

// The product's listeners. Each start answers true when its port listens and its thread runs; else false after
// logging "SocketThreadStartError" (raw TCP) or "HTTPThreadStartError" (HTTP).
bool StartTcpListener(std::shared_ptr<const ServingRules> rules);
bool StartHttpListener(std::shared_ptr<const ServingRules> rules);
// Stops both loops at once and waits for both threads. Clients stay connected and are served after the next
// start.
void StopListeners();

}  // namespace net
