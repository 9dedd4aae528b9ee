// Listener threads: the loop in a thread of its own, started with its port open and stopped through the loop's
// own stop flag.
#include "net/Listener.h"

#include <stdexcept>
#include <utility>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "net/Requests.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"

namespace net {
namespace {

void ListenerBody(ListenerThread* listener) {
  SocketServer& server = listener->server;
  try {
    RunSocketServer(server);
  } catch (const std::exception& e) {
    // Polling failed: the listener cannot serve any more, so it says so and gives its port back.
    common::Notify(platform::Utf8ToUtf16(e.what()), false, common::kCategoryConnections, common::kLevelError);
  } catch (...) {
    // The thread's entry: nothing may escape it (an exception leaving a thread ends the process).
    common::Notify(u"Невозможно запустить проверку входящих соединений", false, common::kCategoryConnections,
                   common::kLevelError);
  }
  platform::CloseSocket(server.listening);
  server.listening = platform::kInvalidSocket;
  listener->finished = true;
}

// The rules of the run that ended are let go with it.
void WaitStopped(ListenerThread& listener) {
  platform::WaitPumping([&listener] { return listener.finished.load(); });
  listener.thread.join();
  listener.server.rules = DefaultServingRules();
}

// The translation keys of the two listeners' start failures.
constexpr char16_t kTcpStartErrorKey[] = u"SocketThreadStartError";
constexpr char16_t kHttpStartErrorKey[] = u"HTTPThreadStartError";

}  // namespace

ListenerThread& TcpListener() {
  static ListenerThread listener(kTcpPort, Framing::kLengthPrefix, kTcpStartErrorKey);
  return listener;
}

ListenerThread& HttpListener() {
  static ListenerThread listener(kHttpPort, Framing::kHttp, kHttpStartErrorKey);
  return listener;
}

ListenerThread::ListenerThread(uint16_t port, Framing framing, const char16_t* start_error_key,
                               RequestHandlers handlers)
    : start_error_key(start_error_key) {
  server.port = port;
  InstallProtocol(server, framing, std::move(handlers));
}

ListenerThread::~ListenerThread() {
  // Stopping joins the thread; one still running here (the host unloaded without stopping) cannot be joined
  // safely any more and is left to the process.
  if (thread.joinable()) {
    if (!finished) {
      thread.detach();
      return;
    }
    thread.join();
  }
  CloseAllClients(server);
}

bool StartListener(ListenerThread& listener, std::shared_ptr<const ServingRules> rules) {
  if (!listener.finished) return true;
  if (listener.thread.joinable()) listener.thread.join();
  listener.server.rules = rules ? std::move(rules) : DefaultServingRules();
  try {
    if (!PrepareSocketServer(listener.server)) {
      throw std::runtime_error(
          platform::Utf16ToUtf8(common::FormatText(common::Translate(u"ConnectionCreateError"), {SocketErrorText()})));
    }
    listener.server.listening = OpenListeningSocket(listener.server.port);
    listener.server.stop_requested = false;
    listener.finished = false;
    try {
      listener.thread = std::thread(ListenerBody, &listener);
    } catch (const std::exception&) {
      // The system refused a thread (std::system_error) or its memory (std::bad_alloc).
      listener.finished = true;
      platform::CloseSocket(listener.server.listening);
      listener.server.listening = platform::kInvalidSocket;
      throw std::runtime_error(platform::Utf16ToUtf8(common::Translate(u"ThreadMemoryError")));
    }
    return true;
  } catch (const std::exception& e) {
    common::Notify(common::Translate(listener.start_error_key) + u". " + platform::Utf8ToUtf16(e.what()), false,
                   common::kCategoryConnections, common::kLevelError);
    return false;
  }
}

void StopListener(ListenerThread& listener) {
  if (!listener.thread.joinable()) return;
  RequestStop(listener.server);
  WaitStopped(listener);
}

bool StartTcpListener(std::shared_ptr<const ServingRules> rules) {
  return StartListener(TcpListener(), std::move(rules));
}

bool StartHttpListener(std::shared_ptr<const ServingRules> rules) {
  return StartListener(HttpListener(), std::move(rules));
}

void StopListeners() {
  // Both loops are told first, so they wind down together.
  ListenerThread* listeners[] = {&TcpListener(), &HttpListener()};
  for (ListenerThread* listener : listeners)
    if (listener->thread.joinable()) RequestStop(listener->server);
  for (ListenerThread* listener : listeners)
    if (listener->thread.joinable()) WaitStopped(*listener);
}

}  // namespace net
