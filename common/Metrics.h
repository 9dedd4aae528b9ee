// Counters of what the plug-in did, for the operator's monitoring: relaxed atomics that any thread adds to and the
// metrics page reads. Every label set is bounded and fixed here (never a connection, address or nick).
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common::metrics {

enum class Counter : int32_t {
  kActionsPushed,    // written through a socket that takes pushes (raw TCP, WebSocket, a parked poll)
  kActionsQueued,    // kept in a mailbox for a later get_actions
  kActionsDropped,   // dropped from a mailbox by a limit or a budget before a client took it
  kQueueBudgetCuts,  // mailboxes cut because the budget of all queues was passed
  kHostEvents,       // host events handled
  kCount
};

// Why a socket was closed by a limit rather than by its client.
enum class SocketClose : int32_t {
  kPerAddress,    // the address held its most sockets
  kListenerFull,  // the listener's table was full
  kMadeRoom,      // closed to make room in a full table for an address that holds few
  kTimeLimit,     // a time limit passed
  kOutputBound,   // the client's own unsent output passed its bound
  kUnsentBudget,  // the unsent output of all clients passed its budget
  kCount
};

// Why conn_init was refused.
enum class ConnInitRefusal : int32_t { kPerAddress, kInAll, kCount };

// The JSON-RPC error codes counted one by one; any other is counted as "other".
inline constexpr std::array<int32_t, 18> kCountedErrorCodes = {-32700, -32600, -32601, -32602, -32603, -1001,
                                                               -1002,  -1003,  -1004,  -1005,  -1006,  -1007,
                                                               -1008,  -1009,  -1010,  -1011,  -1012,  -1013};
// Methods by their number in the dispatcher's table; numbers past it are counted as unknown.
inline constexpr int32_t kCountedMethods = 32;

// The host thread's time per event: bucket upper bounds in microseconds (the last bucket is +Inf).
inline constexpr std::array<int64_t, 9> kHostEventBucketsMicros = {50, 100, 250, 500, 1000, 2500, 5000, 25000, 100000};

void Add(Counter counter, uint64_t n = 1);
void CountSocketClose(SocketClose reason);
void CountConnInitRefusal(ConnInitRefusal reason);
// A request that reached its method (number in the dispatcher's table, or -1 for a method not known).
void CountRequest(int32_t method_number);
void CountError(int32_t code);
void ObserveHostEvent(int64_t micros);

// ---- Reading (the metrics page) -----------------------------------------------------------------------------------
uint64_t Read(Counter counter);
uint64_t Read(SocketClose reason);
uint64_t Read(ConnInitRefusal reason);
// method_number -1: the unknown ones.
uint64_t RequestsOf(int32_t method_number);
// code 0: the codes not counted one by one.
uint64_t ErrorsOf(int32_t code);
struct HostEventTimes {
  std::array<uint64_t, kHostEventBucketsMicros.size() + 1> buckets{};  // not cumulative; the last one is +Inf
  uint64_t count = 0;
  uint64_t sum_micros = 0;
};
HostEventTimes ReadHostEventTimes();

}  // namespace common::metrics
