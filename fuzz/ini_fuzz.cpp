// Fuzzes the INI text the plug-in reads from files it did not write itself: settings.ini as the Linux build reads
// and rewrites it (platform/Ini_posix: ReadIniValue, WriteIniValue) and a language file (common/Translation:
// LoadLanguage), each written to a file first, as the product reads them. The input's first byte chooses:
//  - even: the rest is settings.ini: a key is read, then a key is written and must read back as written, and a
//    key of another section must read as before;
//  - odd: the rest is a language file, with a known key's line put first: after loading it every key of the
//    built-in table translates to a text, and the known key to the file's value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/Data_folder.h"
#include "common/Translation.h"
#include "common/Translation_testing.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Text.h"
#include "resources/En_lang.h"

namespace {

[[noreturn]] void Fail(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n%s\n", property, detail.c_str());
  std::abort();
}

std::filesystem::path g_folder;
std::u16string g_settings_path;
std::u16string g_language_path;
std::vector<std::u16string> g_builtin_keys;

// The keys of the built-in table: the part before "=" of its key lines.
std::vector<std::u16string> BuiltinKeys() {
  std::vector<std::u16string> keys;
  const std::string_view table = resources::EnLangIni();
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    const size_t equals = line.find('=');
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[' || equals == 0 ||
        equals == std::string_view::npos)
      continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    keys.push_back(platform::AsciiToUtf16(key));
  }
  return keys;
}

// A name or value the profile functions could write and read back: printable ASCII without the characters that
// would make it another kind of line, no blanks at its ends. Empty when nothing is left.
std::u16string Writable(std::string_view bytes, bool is_key) {
  std::u16string text;
  for (unsigned char c : bytes)
    if (c >= 0x20 && c < 0x7F && !(is_key && c == '=')) text.push_back(c);
  // A key line that begins like a section or a comment would be read as one.
  const std::u16string_view leading = is_key ? u" [;" : u" ";
  while (!text.empty() && leading.find(text.front()) != std::u16string_view::npos) text.erase(0, 1);
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

void Settings(FuzzedDataProvider& provider) {
  const std::u16string section = Writable(provider.ConsumeRandomLengthString(24), true);
  const std::u16string key = Writable(provider.ConsumeRandomLengthString(24), true);
  const std::u16string value = Writable(provider.ConsumeRandomLengthString(48), false);
  const std::string file = provider.ConsumeRemainingBytesAsString();
  if (!platform::WriteWholeFile(g_settings_path, file)) Fail("the settings file could not be written");

  const std::u16string other_section = section + u"-other";
  const std::optional<std::u16string> other_before = platform::ReadIniValue(g_settings_path, other_section, key);
  platform::ReadIniValue(g_settings_path, u"Settings", u"Port");
  if (section.empty() || key.empty()) return;
  if (!platform::WriteIniValue(g_settings_path, section, key, value)) Fail("the settings file could not be rewritten");
  const std::optional<std::u16string> read = platform::ReadIniValue(g_settings_path, section, key);
  if (read != value) {
    Fail("a key written does not read back", "[" + platform::Utf16ToUtf8(section) + "] " + platform::Utf16ToUtf8(key) +
                                                 "=" + platform::Utf16ToUtf8(value) + " read " +
                                                 (read ? platform::Utf16ToUtf8(*read) : "nothing"));
  }
  const std::optional<std::u16string> other_after = platform::ReadIniValue(g_settings_path, other_section, key);
  // The file's own bytes are read in the ANSI code page and written back in it; a key of another section keeps
  // its value unless that text changes on the way (a byte the code page does not map).
  if (other_before != other_after && platform::ToAnsi(platform::FromAnsi(file)) == file)
    Fail("writing a key changed a key of another section", platform::Utf16ToUtf8(other_section));
}

// The marker's lines in the file's own encoding (chosen by its byte-order mark, as the product chooses), put right
// after the mark: whatever follows, the first value of the key in the first section of its name is the marker.
std::string WithMarker(const std::string& file) {
  const std::string lines = "[Logging errors]\r\n LogFileOpenError =fuzz marker \r\n";
  const auto starts = [&](std::string_view mark) { return file.compare(0, mark.size(), mark) == 0; };
  if (starts("\xEF\xBB\xBF")) return file.substr(0, 3) + lines + file.substr(3);
  const bool little = starts("\xFF\xFE");
  if (little || starts("\xFE\xFF")) {
    std::string wide;
    for (char c : lines) wide += little ? std::string{c, '\0'} : std::string{'\0', c};
    return file.substr(0, 2) + wide + file.substr(2);
  }
  return lines + file;
}

void Language(FuzzedDataProvider& provider) {
  if (!platform::WriteWholeFile(g_language_path, WithMarker(provider.ConsumeRemainingBytesAsString())))
    Fail("the language file could not be written");
  common::testing::ClearTranslations();
  common::LoadLanguage(u"xx");
  for (const std::u16string& key : g_builtin_keys) {
    if (common::Translate(key) == key + u" (untranslated)")
      Fail("a key of the built-in table has no text after a language file was read", platform::Utf16ToUtf8(key));
  }
  if (common::Translate(u"LogFileOpenError") != u"fuzz marker")
    Fail("the first value of a key in its section was not taken from the language file",
         platform::Utf16ToUtf8(common::Translate(u"LogFileOpenError")));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system where there is one: on a disk each rewrite of the file waits for its blocks.
  char in_memory[] = "/dev/shm/murmurel-fuzz-ini.XXXXXX";
  char on_disk[] = "/tmp/murmurel-fuzz-ini.XXXXXX";
  const char* pattern = mkdtemp(in_memory);
  if (!pattern) pattern = mkdtemp(on_disk);
  if (!pattern) Fail("no temporary folder");
  g_folder = pattern;
  std::filesystem::create_directories(g_folder / "languages");
  g_settings_path = platform::Utf8ToUtf16((g_folder / "settings.ini").string());
  g_language_path = platform::Utf8ToUtf16((g_folder / "languages" / "xx.ini").string());
  common::SetDataFolder(platform::Utf8ToUtf16(g_folder.string()) + u"/");
  g_builtin_keys = BuiltinKeys();
  if (g_builtin_keys.empty()) Fail("the built-in table has no keys");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  if ((provider.ConsumeIntegral<uint8_t>() & 1) == 0) {
    Settings(provider);
  } else {
    Language(provider);
  }
  return 0;
}
