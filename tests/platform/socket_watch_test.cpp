// The socket watch over a real socket pair: what a wait reports and under which tag, writing watched on demand,
// and a removed socket forgotten.
#include "platform/Socket_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "Timing.h"
#include "platform/Socket.h"

namespace {

using platform::SocketWatch;

struct Pair {
  platform::SocketHandle a = platform::kInvalidSocket;
  platform::SocketHandle b = platform::kInvalidSocket;
  Pair() {
    platform::InitSockets();
    EXPECT_TRUE(platform::CreateWakePair(&a, &b));
  }
  ~Pair() {
    platform::CloseSocket(a);
    platform::CloseSocket(b);
  }
};

TEST(SocketWatch, ReportsWhatEachSocketHasUnderItsTag) {
  Pair first, second;
  SocketWatch watch;
  ASSERT_TRUE(watch.Valid());
  ASSERT_TRUE(watch.Add(first.a, 7));
  ASSERT_TRUE(watch.Add(second.a, 1u << 31));
  std::vector<SocketWatch::Ready> ready;
  // What must report gets 1 s, scaled (it reports as soon as the loopback has carried the byte or the close).
  const int report_ms = static_cast<int>(test_timing::ScaledMs(1000));
  EXPECT_EQ(watch.Wait(0, &ready), 0) << "nothing to report yet";

  // Bytes on one socket: only it reports, readable, until they are read (the report repeats while they wait).
  ASSERT_EQ(platform::SendSome(second.b, "x", 1), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(watch.Wait(report_ms, &ready), 1);
    EXPECT_EQ(ready[0].tag, 1u << 31);
    EXPECT_TRUE(ready[0].readable);
    EXPECT_FALSE(ready[0].writable) << "its writing is not watched";
  }
  char byte = 0;
  ASSERT_EQ(platform::ReceiveSome(second.a, &byte, 1), 1);
  EXPECT_EQ(watch.Wait(0, &ready), 0);

  // Writing watched: a socket with room to write reports at once, under the tag given with the change.
  ASSERT_TRUE(watch.WatchWriting(first.a, 9, true));
  ASSERT_EQ(watch.Wait(report_ms, &ready), 1);
  EXPECT_EQ(ready[0].tag, 9u);
  EXPECT_TRUE(ready[0].writable);
  EXPECT_FALSE(ready[0].readable);
  ASSERT_TRUE(watch.WatchWriting(first.a, 9, false));
  EXPECT_EQ(watch.Wait(0, &ready), 0);

  // A removed socket is forgotten, the others still watched; a peer's close reads as readable.
  watch.Remove(first.a);
  ASSERT_EQ(platform::SendSome(first.b, "y", 1), 1);
  EXPECT_EQ(watch.Wait(50, &ready), 0);
  platform::CloseSocket(second.b);
  second.b = platform::kInvalidSocket;
  ASSERT_EQ(watch.Wait(report_ms, &ready), 1);
  EXPECT_EQ(ready[0].tag, 1u << 31);
  EXPECT_TRUE(ready[0].readable);
  EXPECT_FALSE(watch.WatchWriting(first.a, 7, true)) << "a removed socket cannot be changed";
}

}  // namespace
