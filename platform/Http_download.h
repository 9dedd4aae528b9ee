// One HTTP or HTTPS download, read in pieces by the calling thread: the update checker's transfer. Windows uses
// WinINet (the system's proxy settings, its certificate checks); elsewhere libcurl (the proxy of the environment's
// http_proxy / https_proxy, certificates checked against the system's store). Redirects are followed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class HttpDownload {
 public:
  HttpDownload();
  ~HttpDownload();  // closes whatever is open
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Each step answers false on failure; ErrorCode and ErrorMessage then tell why.
  // Opens a session under the agent name, with the system's preconfigured proxy settings.
  bool OpenSession(const std::u16string& agent);
  // Sends the GET request for the URL (never answered from a cache) and waits for the answer's head. Any HTTP
  // status succeeds here: StatusCode tells which one came.
  bool OpenUrl(const std::u16string& url);
  int StatusCode() const;
  // The answer's Content-Length as a number; false when it has none or it is not a decimal number.
  bool ContentLength(uint64_t& length);
  // Reads at most size bytes of the body into buffer; 0 at its end, -1 on failure.
  int64_t Read(char* buffer, size_t size);
  // Ends the download from another thread: a read that waits returns soon with a failure, and every later step
  // fails at once.
  void Abort();

  // The failure of the last step: the system's (or library's) code and its message text, which may end with a
  // line end and is empty when there is none.
  uint32_t ErrorCode() const;
  std::u16string ErrorMessage() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Seconds a connection or a read may wait for the server before the step fails.
inline constexpr int kHttpTimeoutSeconds = 30;

}  // namespace platform
