// The answer hook shared by both folder dialog implementations.
#include "platform/Folder_dialog.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
FolderDialogHook g_hook;

}  // namespace

void SetFolderDialogHook(FolderDialogHook hook) {
  std::lock_guard lock(g_mutex);
  g_hook = std::move(hook);
}

bool FolderFromHook(const FolderDialogRequest& request, std::optional<std::u16string>& answer) {
  FolderDialogHook hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_hook;
  }
  if (!hook) return false;
  answer = hook(request);  // called without the lock, like the message box hook
  return true;
}

}  // namespace platform
