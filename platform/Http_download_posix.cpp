// HTTP downloads on Linux through libcurl: one easy handle driven by a multi handle, so that the body can be
// pulled piece by piece on the calling thread and an abort from another thread wakes the wait at once.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Http_download.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Codes of this implementation's own failures, past libcurl's CURLcode range.
constexpr uint32_t kAborted = 10001;
constexpr uint32_t kNoSession = 10002;
constexpr uint32_t kNoLength = 10003;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpDownload::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  bool added = false;
  std::mutex multi_mutex;  // lets Abort wake the multi handle while the owner waits on it
  std::atomic<bool> aborted{false};
  std::string agent;
  std::string url;
  std::string pending;  // received body bytes not read yet
  size_t pending_at = 0;
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  int status = 0;         // of the answer being received
  bool location = false;  // that answer carries a Location (a redirect that libcurl follows)
  uint32_t error = 0;
  std::u16string message;
  char error_buffer[CURL_ERROR_SIZE] = {};

  bool Fail(uint32_t code, std::u16string text) {
    error = code;
    message = std::move(text);
    return false;
  }
  bool FailCurl(CURLcode code) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0]) text += std::string(": ") + error_buffer;
    return Fail(static_cast<uint32_t>(code), Utf8ToUtf16(text));
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->aborted) return 0;
    impl->pending.append(data, size * count);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer begins (after a redirect or an interim 1xx one).
      const size_t blank = line.find(' ');
      impl->status = blank == std::string::npos ? 0 : std::atoi(line.c_str() + blank + 1);
      impl->location = false;
    } else if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
      impl->location = true;
    } else if (line == "\r\n" || line == "\n") {
      const bool interim = impl->status >= 100 && impl->status < 200;
      const bool followed = impl->status >= 300 && impl->status < 400 && impl->location;
      if (!interim && !followed) impl->head_done = true;
    }
    return size * count;
  }

  // Lets libcurl work once and waits up to a second for more; notes the end of the transfer.
  void Pump() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    if (!done && running == 0) done = true;
    if (!done) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
};

HttpDownload::HttpDownload() : impl_(std::make_unique<Impl>()) {}

HttpDownload::~HttpDownload() {
  std::lock_guard lock(impl_->multi_mutex);
  if (impl_->multi && impl_->easy && impl_->added) curl_multi_remove_handle(impl_->multi, impl_->easy);
  if (impl_->easy) curl_easy_cleanup(impl_->easy);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
  curl_slist_free_all(impl_->headers);
}

bool HttpDownload::OpenSession(const std::u16string& agent) {
  GlobalInit();
  if (impl_->aborted) return impl_->Fail(kAborted, u"Operation aborted\r\n");
  std::lock_guard lock(impl_->multi_mutex);
  impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
  if (!impl_->easy || !impl_->multi) return impl_->FailCurl(CURLE_FAILED_INIT);
  impl_->agent = Utf16ToUtf8(agent);
  return true;
}

bool HttpDownload::OpenUrl(const std::u16string& url) {
  Impl& d = *impl_;
  if (d.aborted) return d.Fail(kAborted, u"Operation aborted\r\n");
  if (!d.easy) return d.Fail(kNoSession, u"No session\r\n");
  d.url = Utf16ToUtf8(url);
  CURL* easy = d.easy;
  curl_easy_setopt(easy, CURLOPT_URL, d.url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, d.agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, d.error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kHttpTimeoutSeconds));
  // A server that sends nothing for the time-out fails the read, as a receive time-out does elsewhere.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kHttpTimeoutSeconds));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &d);
  // No cached copy from a proxy either.
  d.headers = curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, d.headers);
  {
    std::lock_guard lock(d.multi_mutex);
    curl_multi_add_handle(d.multi, easy);
    d.added = true;
  }
  while (!d.head_done && !d.done && !d.aborted) d.Pump();
  if (d.aborted) return d.Fail(kAborted, u"Operation aborted\r\n");
  if (!d.head_done) return d.FailCurl(d.result == CURLE_OK ? CURLE_GOT_NOTHING : d.result);
  return true;
}

int HttpDownload::StatusCode() const {
  return impl_->status;
}

bool HttpDownload::ContentLength(uint64_t& length) {
  Impl& d = *impl_;
  if (d.aborted) return d.Fail(kAborted, u"Operation aborted\r\n");
  curl_off_t value = -1;
  if (!d.easy || curl_easy_getinfo(d.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) != CURLE_OK || value < 0)
    return d.Fail(kNoLength, u"The answer has no Content-Length header\r\n");
  length = static_cast<uint64_t>(value);
  return true;
}

int64_t HttpDownload::Read(char* buffer, size_t size) {
  Impl& d = *impl_;
  while (d.pending_at == d.pending.size() && !d.done && !d.aborted) {
    d.pending.clear();
    d.pending_at = 0;
    d.Pump();
  }
  if (d.aborted) return d.Fail(kAborted, u"Operation aborted\r\n"), -1;
  if (d.pending_at < d.pending.size()) {
    const size_t count = std::min(size, d.pending.size() - d.pending_at);
    std::memcpy(buffer, d.pending.data() + d.pending_at, count);
    d.pending_at += count;
    return static_cast<int64_t>(count);
  }
  if (d.result != CURLE_OK) return d.FailCurl(d.result), -1;
  return 0;
}

void HttpDownload::Abort() {
  impl_->aborted = true;
  std::lock_guard lock(impl_->multi_mutex);
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

uint32_t HttpDownload::ErrorCode() const {
  return impl_->error;
}

std::u16string HttpDownload::ErrorMessage() const {
  return impl_->message;
}

}  // namespace platform
