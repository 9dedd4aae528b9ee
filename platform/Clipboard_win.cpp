// The clipboard on Windows: CF_UNICODETEXT in global memory, owned by the clipboard once handed over.
#include <windows.h>

#include <cstring>

#include "platform/Clipboard.h"

namespace platform {
namespace {

// Another program may hold the clipboard for a moment: try a few times before giving up.
bool OpenClipboardWithRetry() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

bool SetClipboardText(const std::u16string& text) {
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return false;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return false;
  }
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  if (!OpenClipboardWithRetry()) {
    GlobalFree(memory);
    return false;
  }
  EmptyClipboard();
  const bool handed_over = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  if (!handed_over) GlobalFree(memory);
  return handed_over;
}

std::optional<std::u16string> ClipboardText() {
  if (!OpenClipboardWithRetry()) return std::nullopt;
  std::optional<std::u16string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    const size_t capacity = GlobalSize(data) / sizeof(char16_t);
    if (const auto* units = static_cast<const char16_t*>(GlobalLock(data))) {
      size_t length = 0;
      while (length < capacity && units[length] != u'\0') ++length;  // never past the block
      text = std::u16string(units, length);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

}  // namespace platform
