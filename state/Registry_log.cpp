#include "state/Registry_log.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Text.h"

namespace state {
namespace {

// The message of the exception being handled; false when it carries none worth showing.
bool CurrentMessage(std::u16string& message) {
  try {
    throw;
  } catch (const std::length_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception& e) {
    message = platform::Utf8ToUtf16(e.what());
    return true;
  } catch (...) {
    // Part of the skeleton's failure path: a failure of any other type has no message and is logged as an error.
    return false;
  }
}

std::u16string CodePrefix(int32_t code) {
  // Appended piece by piece: "literal + temporary" trips a false -Wrestrict of GCC 12 at -O3.
  std::u16string prefix(u"(");
  prefix += common::IntToText(code);
  prefix += u") ";
  return prefix;
}

}  // namespace

void LogRegistryFailure(int32_t code, const char16_t* warning_key, const char16_t* error_key) {
  std::u16string message;
  if (CurrentMessage(message)) {
    LogRegistryWarning(code, warning_key, message);
  } else {
    common::Notify(CodePrefix(code) + common::Translate(error_key), false, common::kCategoryDatabase,
                   common::kLevelError);
  }
}

void LogRegistryWarning(int32_t code, const char16_t* warning_key, const std::u16string& message) {
  common::Notify(CodePrefix(code) + common::Translate(warning_key) + u": \"" + message + u"\"", false,
                 common::kCategoryDatabase, common::kLevelWarn);
}

void LogConnectionsFailure(const char16_t* words) {
  std::u16string message;
  if (CurrentMessage(message)) {
    common::Notify(
        common::Translate(u"ConnectionsManipulationWarning") + u". Can't " + words + u": \"" + message + u"\"", false,
        common::kCategoryConnections, common::kLevelWarn);
  } else {
    common::Notify(common::Translate(u"ConnectionsManipulationError") + u". Can't " + words, false,
                   common::kCategoryConnections, common::kLevelError);
  }
}

}  // namespace state
