/*
 * Asks getcwd for the process's folder and converts it to UTF-16; the root folder comes out empty,
 * just like a failure.
 */
#include <unistd.h>

#include <climits>

#include "platform/Current_folder.h"
#include "platform/Text.h"

namespace platform {

std::u16string CurrentFolder() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return {};
  std::u16string folder = Utf8ToUtf16(buffer);
  if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder == u"/" ? std::u16string() : folder;
}

}  // namespace platform
