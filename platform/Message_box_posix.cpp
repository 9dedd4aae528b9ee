// Message boxes on Linux: there is no desktop, so the box is written to the standard error stream and answered
// at once, unless a hook answers.
#include <cstdio>

#include "platform/Message_box.h"
#include "platform/Text.h"

namespace platform {

int ShowSystemMessageBox(void* owner, const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  const MessageBoxRequest request{owner, text, caption, flags};
  int answer = 0;
  if (AnswerFromHook(request, answer)) return answer;
  std::fprintf(stderr, "[%s] %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  return (flags & kBoxYesNo) ? kAnswerNo : kAnswerOk;
}

}  // namespace platform
