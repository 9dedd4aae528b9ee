// The --demo chat: a few channels and users seeded before the plug-in starts, and one of them chatting now and
// then, with an occasional picture, so that a newcomer sees live actions within seconds.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "devhost/Devhost.h"

namespace devhost {

void SeedDemoChat(Devhost& devhost);

class DemoChatter {
 public:
  explicit DemoChatter(Devhost& devhost);
  ~DemoChatter();  // stops the chatter

 private:
  void Loop();

  Devhost& devhost_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace devhost
