// Localization: reading INI text (the built-in table and the language file), merging them into the translation
// table, and the lookups.
#include "common/Translation.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "common/Data_folder.h"
#include "common/Logging.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "resources/En_lang.h"

namespace common {
namespace {

std::mutex g_mutex;
std::map<std::u16string, std::u16string> g_table;
// The table was built before the data folder was known (the options asked for before the first start), from the
// built-in texts alone: the first build with the folder starts it afresh, so the language file still counts.
bool g_provisional = false;

// ---- INI text ----

struct IniSection {
  std::u16string name;
  std::vector<std::pair<std::u16string, std::u16string>> values;  // in file order
};

std::u16string Trimmed(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// Sections with their "key = value" lines. Lines starting with ";" or "#", and lines without "=", carry no key.
// Lines before the first section belong to no section and are dropped.
std::vector<IniSection> ParseIni(const std::u16string& text) {
  std::vector<IniSection> sections;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = Trimmed(std::u16string_view(text).substr(start, end - start));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
    if (line.empty() || line[0] == u';' || line[0] == u'#') continue;
    if (line.front() == u'[' && line.back() == u']') {
      sections.push_back({Trimmed(std::u16string_view(line).substr(1, line.size() - 2)), {}});
      continue;
    }
    const size_t equals = line.find(u'=');
    if (equals == std::u16string::npos || sections.empty()) continue;
    std::u16string key = Trimmed(std::u16string_view(line).substr(0, equals));
    if (key.empty()) continue;
    sections.back().values.emplace_back(std::move(key), Trimmed(std::u16string_view(line).substr(equals + 1)));
  }
  return sections;
}

// The first value of the key in the first section of that name; both names ignore ASCII case.
const std::u16string* FindValue(const std::vector<IniSection>& sections, const std::u16string& section,
                                const std::u16string& key) {
  for (const auto& s : sections) {
    if (!platform::EqualsIgnoreAsciiCase(s.name, section)) continue;
    for (const auto& [k, v] : s.values)
      if (platform::EqualsIgnoreAsciiCase(k, key)) return &v;
  }
  return nullptr;
}

// A language file's text: a byte-order mark selects UTF-8 or UTF-16 (either byte order), otherwise the bytes
// are in the ANSI code page.
std::u16string DecodeLanguageFile(const std::string& bytes) {
  auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
  if (starts("\xEF\xBB\xBF")) return platform::Utf8ToUtf16(std::string_view(bytes).substr(3));
  const bool little = starts("\xFF\xFE");
  if (little || starts("\xFE\xFF")) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
      text.push_back(static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second));
    }
    return text;
  }
  return platform::FromAnsi(bytes);
}

std::u16string WithLineBreaks(const std::u16string& value) {
  std::u16string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u'n') {
      text.push_back(u'\n');
      ++i;
    } else {
      text.push_back(value[i]);
    }
  }
  return text;
}

void Insert(const std::u16string& key, const std::u16string& value) {
  std::lock_guard lock(g_mutex);
  g_table.emplace(key, value);  // an existing entry keeps its text
}

// Reads the language file; a missing file reads as empty.
std::vector<IniSection> ReadLanguageFile(const std::u16string& language_code) {
  const std::u16string data_folder = DataFolder();
  if (data_folder.empty()) return {};
  const std::u16string path = data_folder + u"languages\\" + language_code + u".ini";
  if (!platform::FileExists(path) && !platform::FolderExists(path)) return {};
  std::string bytes;
  if (platform::FolderExists(path) || !platform::ReadWholeFile(path, bytes))
    throw std::runtime_error("Can't read file \"" + platform::Utf16ToUtf8(path) + "\"");
  return ParseIni(DecodeLanguageFile(bytes));
}

}  // namespace

void LoadLanguage(const std::u16string& language_code) {
  std::u16string error;
  const bool folder_known = !DataFolder().empty();
  {
    std::lock_guard lock(g_mutex);
    if (g_provisional && folder_known) g_table.clear();
    g_provisional = !folder_known && (g_provisional || g_table.empty());
  }
  try {
    const std::vector<IniSection> builtin = ParseIni(platform::Utf8ToUtf16(resources::EnLangIni()));
    if (builtin.empty()) throw std::runtime_error("The built-in language table is empty");
    std::vector<IniSection> language;
    if (language_code != u"en") {
      try {
        language = ReadLanguageFile(language_code);
      } catch (const std::exception& e) {
        // An unreadable language file leaves the English texts in place.
        error = platform::Utf8ToUtf16(e.what());
      }
    }
    for (const auto& section : builtin)
      for (const auto& [key, english] : section.values) {
        const std::u16string* translated = FindValue(language, section.name, key);
        Insert(key, WithLineBreaks(translated ? *translated : english));
      }
  } catch (const std::exception& e) {
    error = platform::Utf8ToUtf16(e.what());
  }
  if (!error.empty()) Notify(u"Localization file load error: \"" + error + u"\"", false, kCategoryGeneral, kLevelWarn);
}

std::u16string Translate(const std::u16string& key) {
  std::lock_guard lock(g_mutex);
  auto it = g_table.find(key);
  return it != g_table.end() ? it->second : key + u" (untranslated)";
}

std::u16string ComponentNameToKey(const std::u16string& component_name) {
  std::u16string key;
  key.reserve(component_name.size());
  bool upper_next = true;
  for (char16_t c : component_name) {
    if (c == u'_') {
      upper_next = true;
      continue;
    }
    if (upper_next && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    upper_next = false;
    key.push_back(c);
  }
  return key;
}

void TranslateForm(TranslatableForm& form) {
  form.SetFormCaption(Translate(ComponentNameToKey(form.FormName())));
  for (const FormComponent& component : form.Components()) {
    if (component.class_name != u"TLabel" && component.class_name != u"TButton") continue;
    if (component.caption.empty()) continue;
    form.SetComponentCaption(component.name, Translate(ComponentNameToKey(component.name)));
  }
}

// Declared in common/Translation_testing.h, which the product never includes.
namespace testing {
void ClearTranslations() {
  std::lock_guard lock(g_mutex);
  g_table.clear();
  g_provisional = false;
}
}  // namespace testing

}  // namespace common
