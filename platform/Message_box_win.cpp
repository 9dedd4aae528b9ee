// Message boxes on Windows: MessageBoxW, unless a hook answers.
#include <windows.h>

#include "platform/Message_box.h"
#include "platform/Win_text.h"

namespace platform {

int ShowSystemMessageBox(void* owner, const std::u16string& text, const std::u16string& caption, uint32_t flags) {
  const MessageBoxRequest request{owner, text, caption, flags};
  int answer = 0;
  if (AnswerFromHook(request, answer)) return answer;
  return MessageBoxW(static_cast<HWND>(owner), ToWide(text).c_str(), ToWide(caption).c_str(), flags);
}

}  // namespace platform
