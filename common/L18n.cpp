/*
 * Looks up translations in one mutex-guarded table; a missing key returns itself with a marker, so
 * callers never get an error.
 */
#include "common/L18n.h"

#include <map>
#include <mutex>

namespace common {
namespace {

std::mutex g_mutex;
std::map<std::u16string, std::u16string> g_table;

}  // namespace

void LoadLanguage(const std::u16string&) {}

std::u16string Translate(const std::u16string& key) {
  std::lock_guard lock(g_mutex);
  auto it = g_table.find(key);
  return it != g_table.end() ? it->second : key + u" (untranslated)";
}

}  // namespace common
