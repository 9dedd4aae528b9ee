// The clipboard on Linux: the plug-in runs without a desktop, so the text is kept for this process only.
#include <mutex>

#include "platform/Clipboard.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::optional<std::u16string> g_text;

}  // namespace

bool SetClipboardText(const std::u16string& text) {
  std::lock_guard lock(g_mutex);
  g_text = text;
  return true;
}

std::optional<std::u16string> ClipboardText() {
  std::lock_guard lock(g_mutex);
  return g_text;
}

}  // namespace platform
