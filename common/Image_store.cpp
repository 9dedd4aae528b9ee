#include "common/Image_store.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace common {
namespace {

// A failure of the store, carrying the translated text of its key.
std::runtime_error StoreError(const char16_t* key) {
  return std::runtime_error(platform::Utf16ToUtf8(Translate(key)));
}

// The path as the standard streams open it on this system (wide on Windows, UTF-8 elsewhere).
std::filesystem::path StreamPath(const std::u16string& path) {
  const std::string native = platform::NativePath(path);
  return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

std::u16string ImagePath(const std::u16string& folder, const std::u16string& name) {
  return folder + u"\\" + name + u".jpg";
}

// Names come from clients: only letters, digits and "_" may reach the file system.
bool IsImageName(const std::u16string& name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    if (!ok) return false;
  }
  return true;
}

std::u16string SaveOrThrow(std::u16string name, const uint8_t* bytes, size_t size) {
  const std::u16string folder = ImagesFolder();
  // No folder set is no place to write to (never the root of the drive); a folder removed while the plug-in runs
  // is made again. Either way a failure shows as the file that cannot be opened.
  if (folder.empty()) throw StoreError(u"FileOpenWriteError");
  if (!platform::FolderExists(folder)) platform::CreateFolderTree(folder);
  bool free = !platform::FileExists(ImagePath(folder, name));
  for (int suffix = 2; !free && suffix <= 4; ++suffix) {
    name += u"_" + IntToText(suffix);
    free = !platform::FileExists(ImagePath(folder, name));
  }
  if (!free) throw StoreError(u"UniqueNameError");
  std::ofstream out(StreamPath(ImagePath(folder, name)), std::ios::binary | std::ios::trunc);
  if (!out.is_open()) throw StoreError(u"FileOpenWriteError");
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  const bool written = !out.fail();
  out.close();
  if (!written) throw StoreError(u"FileWriteError");
  if (out.fail()) throw StoreError(u"FileCloseError");
  return name;
}

std::u16string LoadOrThrow(const std::u16string& name) {
  if (!IsImageName(name)) return {};
  const std::u16string path = ImagePath(ImagesFolder(), name);
  if (!platform::FileExists(path)) return {};
  std::ifstream in(StreamPath(path), std::ios::binary);
  if (!in.is_open()) throw StoreError(u"FileOpenReadError");
  std::u16string result;
  bool produced = false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.fail() ? -1 : static_cast<std::streamoff>(in.tellg());
  in.seekg(0, std::ios::beg);
  if (size > 0 && !in.fail()) {
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), size);
    if (!in.fail() && in.gcount() == size) {
      result = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      produced = true;
    }
  }
  in.close();
  if (!produced) throw StoreError(u"FileReadError");
  if (in.fail()) throw StoreError(u"FileCloseError");
  return result;
}

}  // namespace

namespace {

std::mutex g_images_folder_mutex;
std::u16string g_images_folder;

}  // namespace

void SetImagesFolder(const std::u16string& folder) {
  std::lock_guard lock(g_images_folder_mutex);
  g_images_folder = folder;
}

std::u16string ImagesFolder() {
  std::lock_guard lock(g_images_folder_mutex);
  return g_images_folder;
}

bool EnsureImagesFolder() {
  const std::u16string folder = ImagesFolder();
  if (folder.empty()) return false;
  return platform::FolderExists(folder) || platform::CreateFolderTree(folder);
}

std::u16string SaveMessageImage(const uint8_t* bytes, size_t size) {
  // The digits come from the secure source, so no client can guess the name of a picture it was not shown.
  std::u16string base_name;
  try {
    base_name = platform::SecureRandomHex128();
  } catch (const std::runtime_error&) {
    // The secure source failed: without a name SaveMessageImageAs reports UniqueNameError.
  }
  return SaveMessageImageAs(base_name, bytes, size);
}

std::u16string SaveMessageImageAs(const std::u16string& base_name, const uint8_t* bytes, size_t size) {
  try {
    if (base_name.empty()) throw StoreError(u"UniqueNameError");
    return SaveOrThrow(base_name, bytes, size);
  } catch (const std::exception& e) {
    Notify(FormatText(Translate(u"FileSaveError"), {platform::Utf8ToUtf16(e.what())}), false, kCategoryEvents,
           kLevelWarn);
  } catch (...) {
    // A host event saves the picture: nothing may travel back into the host's call.
    Notify(Translate(u"FileSaveUnexpectedError"), false, kCategoryEvents, kLevelError);
  }
  return {};
}

std::u16string LoadImageBase64(const std::u16string& name) {
  try {
    return LoadOrThrow(name);
  } catch (const std::exception& e) {
    Notify(FormatText(Translate(u"FileLoadError"), {platform::Utf8ToUtf16(e.what())}), false, kCategoryEvents,
           kLevelWarn);
  } catch (...) {
    // A request of a client or a window loads the picture: its failure is an empty answer, never an escape.
    Notify(Translate(u"FileLoadUnexpectedError"), false, kCategoryEvents, kLevelError);
  }
  return {};
}

std::u16string Base64Encode(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0) return {};
  return platform::AsciiToUtf16(
      platform::Base64EncodeBytes(std::string_view(reinterpret_cast<const char*>(bytes), size)));
}

int32_t CountImageFiles(const std::u16string& folder) {
  int32_t count = 0;
  for (const auto& name : platform::ListFiles(folder, u".jpg"))
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, u".jpg") == 0) ++count;
  return count;
}

void ClearImageFolder(void* owner_window) {
  const std::u16string folder = ImagesFolder();
  std::vector<std::u16string> paths;
  for (const auto& name : platform::ListFiles(folder, u".jpg")) paths.push_back(folder + u"\\" + name);
  // The outcome is not checked: the caller counts what is left.
  platform::DeleteFilesToRecycleBin(paths, owner_window);
}

}  // namespace common
