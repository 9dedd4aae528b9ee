// The folder dialog on Windows: the shell's folder browser in its new style (resizable, with a button that
// creates a folder), rooted at the requested folder and opening on the start folder.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include "platform/Folder_dialog.h"
#include "platform/Win_text.h"

namespace platform {
namespace {

// Selects the start folder once the dialog is up.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM /*lparam*/, LPARAM data) {
  if (message == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

// The shell's identifier of a folder path; null when the shell does not know it. Freed with CoTaskMemFree.
PIDLIST_ABSOLUTE FolderIdList(const std::u16string& path) {
  if (path.empty()) return nullptr;
  std::wstring wide = ToWide(path);
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';  // "C:" names the drive's current folder, not its root
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(SHParseDisplayName(wide.c_str(), nullptr, &list, 0, nullptr))) return nullptr;
  return list;
}

}  // namespace

std::optional<std::u16string> ChooseFolder(const FolderDialogRequest& request) {
  std::optional<std::u16string> answer;
  if (FolderFromHook(request, answer)) return answer;

  // The new-style dialog needs COM in a single-threaded apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring caption = ToWide(request.caption);
  const std::wstring start = ToWide(request.start_folder);
  PIDLIST_ABSOLUTE root = FolderIdList(request.root);

  wchar_t display_name[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = static_cast<HWND>(request.owner);
  info.pidlRoot = root;
  info.pszDisplayName = display_name;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;  // the new style shows the "new folder" button
  info.lpfn = BrowseCallback;
  info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());

  if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path)) answer = FromWide(path);
    CoTaskMemFree(chosen);
  }
  if (root) CoTaskMemFree(root);
  if (SUCCEEDED(com)) CoUninitialize();
  return answer;
}

}  // namespace platform
