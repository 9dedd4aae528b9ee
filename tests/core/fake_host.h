// A minimal host for core tests: answers data id 2010 with a temporary folder, records commands.
#pragma once
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Plug_init.h"
#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace testing_host {

inline std::u16string& HomeFolder() {
  static std::u16string home;
  return home;
}

inline int32_t MURMUREL_CALL GetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t*,
                                     int32_t) {
  if (data_id != 2010) return 0;
  const auto answer = host::BufferWriter().WriteString(HomeFolder()).Take();
  if (out && out_size >= static_cast<int32_t>(answer.size())) std::memcpy(out, answer.data(), answer.size());
  return static_cast<int32_t>(answer.size());
}

inline void MURMUREL_CALL Process(uint32_t, int32_t, const uint8_t*, int32_t) {}

// A fresh host directory for one test; the plug-in's data folder is forgotten so it is asked for again.
class FakeHost {
 public:
  FakeHost() {
    root_ = std::filesystem::temp_directory_path() /
            ("murmurel-core-" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
    std::filesystem::create_directories(root_);
    HomeFolder() = platform::Utf8ToUtf16(root_.string()) + u"/";
    core::ResetDataFolderForTests();
    host::SetHostLink(1, &Process, &GetData);
  }
  ~FakeHost() {
    host::SetHostLink(0, nullptr, nullptr);
    core::ResetDataFolderForTests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path DataFolder() const { return root_ / "Murmurel"; }

 private:
  std::filesystem::path root_;
};

}  // namespace testing_host
