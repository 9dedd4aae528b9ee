// The answer hook shared by both message box implementations.
#include "platform/Message_box.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxHook g_hook;

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
}

bool AnswerFromHook(const MessageBoxRequest& request, int& answer) {
  MessageBoxHook hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  if (!hook) return false;
  answer = hook(request);  // called without the lock: the hook may itself install another hook
  return true;
}

}  // namespace platform
