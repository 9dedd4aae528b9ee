// Folders and files. Paths are UTF-16 in the Windows form the plug-in uses ("C:\\Chat\\Murmurel\\"); on Linux
// every backslash is taken as a folder separator.
#pragma once
#include <string>
#include <vector>

namespace platform {

bool FolderExists(const std::u16string& path);
bool FileExists(const std::u16string& path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool CreateFolderTree(const std::u16string& path);
// Names (not paths) of the plain files in a folder whose names end with the extension (for example u".jpg",
// compared ignoring ASCII case), in the order the system lists them.
std::vector<std::u16string> ListFiles(const std::u16string& folder, const std::u16string& extension);
bool DeleteFilePlain(const std::u16string& path);
// Deletes the files in one operation. Windows: the shell moves them to the recycle bin; with an owner window it
// shows its own confirmation and progress dialogs owned by it, without one it asks nothing. Elsewhere a plain
// delete of each. True when every file is gone.
bool DeleteFilesToRecycleBin(const std::vector<std::u16string>& paths, void* owner_window);

// Whole-file reads and writes, for the plug-in's own small files (images, language files).
bool ReadWholeFile(const std::u16string& path, std::string& bytes);
bool WriteWholeFile(const std::u16string& path, const std::string& bytes);

// The path as the C library's fopen/ofstream want it on this system (UTF-8 on Linux).
std::string NativePath(const std::u16string& path);
// The folder separator of this system's own paths.
char NativeFolderSeparator();

}  // namespace platform
