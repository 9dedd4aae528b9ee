// HTTP downloads on Windows through WinINet.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <mutex>

#include "platform/Http_download.h"
#include "platform/System_error.h"
#include "platform/Win_text.h"

namespace platform {

struct HttpDownload::Impl {
  std::mutex mutex;  // guards the handles against Abort from another thread
  HINTERNET session = nullptr;
  HINTERNET url = nullptr;
  std::atomic<bool> aborted{false};
  uint32_t error = 0;
  int status = 0;

  bool Fail() {
    error = GetLastError();
    if (error == 0) error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  HINTERNET Url() {
    std::lock_guard lock(mutex);
    return aborted ? nullptr : url;
  }
  void CloseAll() {
    std::lock_guard lock(mutex);
    if (url) InternetCloseHandle(url);
    if (session) InternetCloseHandle(session);
    url = session = nullptr;
  }
};

HttpDownload::HttpDownload() : impl_(std::make_unique<Impl>()) {}

HttpDownload::~HttpDownload() {
  impl_->CloseAll();
}

bool HttpDownload::OpenSession(const std::u16string& agent) {
  HINTERNET session = InternetOpenW(ToWide(agent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!session) return impl_->Fail();
  DWORD timeout = kHttpTimeoutSeconds * 1000;
  InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionW(session, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  std::lock_guard lock(impl_->mutex);
  if (impl_->aborted) {
    InternetCloseHandle(session);
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  impl_->session = session;
  return true;
}

bool HttpDownload::OpenUrl(const std::u16string& url) {
  HINTERNET session;
  {
    std::lock_guard lock(impl_->mutex);
    session = impl_->aborted ? nullptr : impl_->session;
  }
  if (!session) {
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  // Reload: the answer always comes from the server, never from the cache, and is not written to it.
  HINTERNET handle = InternetOpenUrlW(session, ToWide(url).c_str(), nullptr, 0,
                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0);
  if (!handle) return impl_->Fail();
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoW(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    // Not an HTTP answer (an ftp:// or file:// address): refused like a failed open.
    InternetCloseHandle(handle);
    impl_->error = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    return false;
  }
  impl_->status = static_cast<int>(status);
  std::lock_guard lock(impl_->mutex);
  if (impl_->aborted) {
    InternetCloseHandle(handle);
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  impl_->url = handle;
  return true;
}

int HttpDownload::StatusCode() const {
  return impl_->status;
}

bool HttpDownload::ContentLength(uint64_t& length) {
  HINTERNET url = impl_->Url();
  if (!url) {
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return false;
  }
  // Read as text, so that a length past 32 bits is seen as such instead of failing the numeric query.
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!HttpQueryInfoW(url, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return impl_->Fail();
  const size_t count = size / sizeof(wchar_t);
  uint64_t value = 0;
  if (count == 0 || count > 19) {
    impl_->error = ERROR_HTTP_INVALID_HEADER;
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (text[i] < L'0' || text[i] > L'9') {
      impl_->error = ERROR_HTTP_INVALID_HEADER;
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
  }
  length = value;
  return true;
}

int64_t HttpDownload::Read(char* buffer, size_t size) {
  HINTERNET url = impl_->Url();
  if (!url) {
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return -1;
  }
  DWORD got = 0;
  if (!InternetReadFile(url, buffer, static_cast<DWORD>(size), &got)) {
    impl_->Fail();
    return -1;
  }
  if (impl_->aborted) {
    impl_->error = ERROR_INTERNET_OPERATION_CANCELLED;
    return -1;
  }
  return got;
}

void HttpDownload::Abort() {
  impl_->aborted = true;
  // Closing the handles is WinINet's way to end a blocking call made on them by another thread.
  impl_->CloseAll();
}

uint32_t HttpDownload::ErrorCode() const {
  return impl_->error;
}

std::u16string HttpDownload::ErrorMessage() const {
  return SystemMessageText(impl_->error, u"wininet.dll");
}

}  // namespace platform
