// The system's folder selection dialog. An answer hook replaces it (tests, and the Linux build, where no desktop
// exists), so that nothing ever blocks a test.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct FolderDialogRequest {
  void* owner;                  // the owning window's handle, or null
  std::u16string caption;       // the text above the folder tree
  std::u16string root;          // the top of the tree ("C:"); empty for the desktop
  std::u16string start_folder;  // selected when the dialog opens
};

// Answers the dialog instead of showing it: the folder chosen, or nothing for a cancelled dialog.
using FolderDialogHook = std::function<std::optional<std::u16string>(const FolderDialogRequest&)>;
// Installs the hook (an empty function removes it). Callable from any thread.
void SetFolderDialogHook(FolderDialogHook hook);

// Shows the dialog modally and returns the folder chosen, or nothing when it was cancelled. With a hook installed
// the hook answers. Windows: the shell's new-style folder browser, with a button that creates a folder.
// Elsewhere, without a hook, nothing (as if cancelled).
std::optional<std::u16string> ChooseFolder(const FolderDialogRequest& request);

// The hook's answer when one is installed (shared by both implementations).
bool FolderFromHook(const FolderDialogRequest& request, std::optional<std::u16string>& answer);

}  // namespace platform
