// The folder dialog on Linux: there is no desktop, so only a hook can answer; otherwise it counts as cancelled.
#include "platform/Folder_dialog.h"

namespace platform {

std::optional<std::u16string> ChooseFolder(const FolderDialogRequest& request) {
  std::optional<std::u16string> answer;
  FolderFromHook(request, answer);
  return answer;
}

}  // namespace platform
