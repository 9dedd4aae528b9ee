// A stand-in for the chat server in unit tests: canned replies per data id (and request), and a record of every
// command and data request the plug-in made, with the thread it came on.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Abi.h"

namespace fake_host {

struct Call {
  int32_t id;
  std::vector<uint8_t> buffer;
  int32_t size;
  uint32_t thread_id;
};

// Installs the fake as the plug-in's host; replies are looked up by data id.
void Install();
void Uninstall();
void SetReply(int32_t data_id, std::vector<uint8_t> reply);
// A reply to one request of the data id only (for example 1064 for one channel); it comes before SetReply's.
void SetReplyFor(int32_t data_id, std::vector<uint8_t> request, std::vector<uint8_t> reply);
// A host that announces size bytes in the first call but writes only written bytes in the second.
void SetLyingReply(int32_t data_id, std::vector<uint8_t> reply, int32_t announced_size);
std::vector<Call> Commands();
std::vector<Call> DataRequests();
// Runs on every command the fake receives (on the calling thread).
void OnCommand(std::function<void(const Call&)> hook);

// The fake installed with a fresh host directory answered to data id 2010, for one test; the plug-in's data folder
// is forgotten on both ends, so that the next initialisation asks for it again.
class Home {
 public:
  Home();
  ~Home();
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  // The plug-in's data folder inside the host directory.
  std::filesystem::path DataFolder() const { return root_ / "Murmurel"; }

 private:
  std::filesystem::path root_;
};

}  // namespace fake_host
