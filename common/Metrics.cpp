/*
 * Keeps the counts in arrays of atomics, one array per label set, so that no lock is needed. The
 * adding and the reading functions turn a label into an index in the same way, so a count is read
 * from the slot it went to. Relaxed order keeps each addition whole but does not order different
 * counters.
 */
#include "common/Metrics.h"

namespace common::metrics {
namespace {

template <size_t N>
using Counters = std::array<std::atomic<uint64_t>, N>;

Counters<static_cast<size_t>(Counter::kCount)> g_counters{};
Counters<static_cast<size_t>(SocketClose::kCount)> g_socket_closes{};
Counters<static_cast<size_t>(ConnInitRefusal::kCount)> g_conn_init_refusals{};
Counters<kCountedMethods + 1> g_requests{};          // the last one: unknown methods
Counters<kCountedErrorCodes.size() + 1> g_errors{};  // the last one: other codes
Counters<kHostEventBucketsMicros.size() + 1> g_host_event_buckets{};
std::atomic<uint64_t> g_host_event_micros{0};

void Bump(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}

// The position of the code in the list, or the list's size for another code: -32600 gives 1, while
// 0 gives 18, the extra slot.
size_t ErrorIndex(int32_t code) {
  for (size_t i = 0; i < kCountedErrorCodes.size(); ++i)
    if (kCountedErrorCodes[i] == code) return i;
  return kCountedErrorCodes.size();
}

// Numbers on either side of the range share the extra slot: -1 and 32 both give 32.
size_t MethodIndex(int32_t method_number) {
  return method_number >= 0 && method_number < kCountedMethods ? static_cast<size_t>(method_number)
                                                               : static_cast<size_t>(kCountedMethods);
}

}  // namespace

void Add(Counter counter, uint64_t n) {
  Bump(g_counters[static_cast<size_t>(counter)], n);
}

void CountSocketClose(SocketClose reason) {
  Bump(g_socket_closes[static_cast<size_t>(reason)]);
}

void CountConnInitRefusal(ConnInitRefusal reason) {
  Bump(g_conn_init_refusals[static_cast<size_t>(reason)]);
}

void CountRequest(int32_t method_number) {
  Bump(g_requests[MethodIndex(method_number)]);
}

void CountError(int32_t code) {
  Bump(g_errors[ErrorIndex(code)]);
}

void ObserveHostEvent(int64_t micros) {
  // A negative time would turn into a huge number in the unsigned sum, so it counts as 0.
  if (micros < 0) micros = 0;
  // Upper bounds are inclusive: 50 stays in bucket 0, 51 goes to bucket 1, and 100001 passes every
  // bound into bucket 9.
  size_t bucket = 0;
  while (bucket < kHostEventBucketsMicros.size() && micros > kHostEventBucketsMicros[bucket]) ++bucket;
  Bump(g_host_event_buckets[bucket]);
  Bump(g_host_event_micros, static_cast<uint64_t>(micros));
}

uint64_t Read(Counter counter) {
  return g_counters[static_cast<size_t>(counter)].load(std::memory_order_relaxed);
}

uint64_t Read(SocketClose reason) {
  return g_socket_closes[static_cast<size_t>(reason)].load(std::memory_order_relaxed);
}

uint64_t Read(ConnInitRefusal reason) {
  return g_conn_init_refusals[static_cast<size_t>(reason)].load(std::memory_order_relaxed);
}

uint64_t RequestsOf(int32_t method_number) {
  return g_requests[MethodIndex(method_number)].load(std::memory_order_relaxed);
}

uint64_t ErrorsOf(int32_t code) {
  return g_errors[ErrorIndex(code)].load(std::memory_order_relaxed);
}

HostEventTimes ReadHostEventTimes() {
  HostEventTimes times;
  for (size_t i = 0; i < times.buckets.size(); ++i) {
    times.buckets[i] = g_host_event_buckets[i].load(std::memory_order_relaxed);
    // Summing the buckets just read makes count agree with them even while other threads add;
    // sum_micros is loaded separately and may be slightly out of step.
    times.count += times.buckets[i];
  }
  times.sum_micros = g_host_event_micros.load(std::memory_order_relaxed);
  return times;
}

}  // namespace common::metrics
