// Localization: the built-in English table, the merge with a language file in its several encodings, the
// lookups and the form translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "Log_fixture.h"
#include "common/Translation_testing.h"
#include "resources/En_lang.h"

namespace {

using test::LogTest;

std::u16string Ascii(const char* text) {
  return platform::AsciiToUtf16(text);
}

struct TableRow {
  std::string section;
  std::string key;
  std::string text;
};

// The rows of the table the plug-in carries, read from its text: "[Section]" lines and "Key = Text" lines, each
// ended by CR LF. What does not fit this layout fails the test.
std::vector<TableRow> ReadBuiltInTable() {
  const std::string_view ini = resources::EnLangIni();
  std::vector<TableRow> rows;
  std::string section;
  size_t start = 0;
  for (size_t at; (at = ini.find("\r\n", start)) != std::string_view::npos; start = at + 2) {
    const std::string line(ini.substr(start, at - start));
    if (line.empty()) continue;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (line.front() == '[') {
      EXPECT_EQ(line.back(), ']') << line;
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find(" = ");
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_FALSE(section.empty()) << line << " comes before any section";
    if (equals != std::string::npos) rows.push_back({section, line.substr(0, equals), line.substr(equals + 3)});
  }
  EXPECT_EQ(start, ini.size()) << "every line ends with CR LF";
  return rows;
}

TEST(BuiltInTable, IsAsciiWithCrLfAndHoldsEachKeyOnce) {
  for (char c : resources::EnLangIni()) EXPECT_TRUE(static_cast<unsigned char>(c) < 128) << "ASCII only";
  const std::vector<TableRow> rows = ReadBuiltInTable();
  std::set<std::string> keys;
  std::vector<std::string> sections;
  for (const auto& row : rows) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key << " twice";
    if (sections.empty() || sections.back() != row.section) sections.push_back(row.section);
  }
  // A section's keys stand together: a language file follows the same layout.
  EXPECT_EQ(std::set<std::string>(sections.begin(), sections.end()).size(), sections.size());
  EXPECT_GE(rows.size(), 90u) << "the whole table was read";
}

TEST_F(LogTest, EveryBuiltInKeyTranslatesToItsEnglishText) {
  for (const auto& row : ReadBuiltInTable()) {
    // A "\n" in the table's text is a line break in the translation.
    std::string text;
    for (size_t i = 0; i < row.text.size(); ++i) {
      const bool line_break = row.text[i] == '\\' && i + 1 < row.text.size() && row.text[i + 1] == 'n';
      text += line_break ? '\n' : row.text[i];
      i += line_break ? 1 : 0;
    }
    EXPECT_EQ(common::Translate(Ascii(row.key.c_str())), Ascii(text.c_str())) << row.key;
  }
  // Some texts as clients and the log show them, written as the system has them.
  const std::pair<const char16_t*, const char16_t*> shown[] = {
      {u"ActiveConnections", u"Active Connections"},
      {u"DisconnectConfirm", u"Are you sure you want to disconnect connection with ID"},
      {u"FileSaveError", u"Error while saving image: \"%s\""},
      {u"FileLoadError", u"Error while loadming image: \"%s\""},
      {u"UpdateChannelsError", u"Can't update channels table: \"%s\""},
  };
  for (const auto& [key, text] : shown) EXPECT_EQ(common::Translate(key), text);
}

// The keys the plug-in's code looks up, as they stand in its sources: every text literal shaped like a key
// ("SomeKey") in a statement that translates (Translate, or one of the helpers that take a key: the registries'
// failure logging, the image store's and the log file's failures, the listeners' start) or that names a key
// (key = ..., kSomeKey[] = ...). A literal followed by "+" is the prefix of keys built with a number
// ("AuthState" + state). The folders scanned are the plug-in's own.
std::set<std::string> KeysInSources(std::set<std::string>& prefixes) {
  namespace fs = std::filesystem;
  static const std::regex literal(R"re(u"([A-Z][A-Za-z0-9]{2,})"(\s*\+)?)re");
  static const char* const markers[] = {"Translate(",
                                        "StoreError(",
                                        "Fail(",
                                        "LogRegistryFailure(",
                                        "LogRegistryWarning(",
                                        "StartListener(",
                                        " key =",
                                        "Key =",
                                        "Key[] =",
                                        "key_ =",
                                        "TranslateKey(",
                                        "Registry<"};
  std::set<std::string> keys;
  for (const char* folder : {"core", "host", "state", "common", "rpc", "net", "ui", "update"}) {
    const fs::path root = fs::path(MURMUREL_SOURCE_DIR) / folder;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Statements end at ';', '{' and '}'.
      size_t start = 0;
      while (start < source.size()) {
        const size_t end = std::min(source.find_first_of(";{}", start), source.size());
        const std::string statement = source.substr(start, end - start);
        start = end + 1;
        if (std::none_of(std::begin(markers), std::end(markers),
                         [&](const char* m) { return statement.find(m) != std::string::npos; }))
          continue;
        for (std::sregex_iterator it(statement.begin(), statement.end(), literal), last; it != last; ++it)
          ((*it)[2].matched ? prefixes : keys).insert((*it)[1].str());
      }
    }
  }
  return keys;
}

TEST(BuiltInTable, HasATextForEveryKeyTheCodeUses) {
  // The keys of the table the plug-in carries (not this file's list of it).
  std::set<std::string> table;
  const std::string_view ini = resources::EnLangIni();
  for (size_t start = 0, end; (end = ini.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
    const std::string_view line = ini.substr(start, end - start);
    const size_t equals = line.find(" = ");
    if (equals != std::string_view::npos && !line.empty() && line[0] != '[') table.emplace(line.substr(0, equals));
  }
  std::set<std::string> prefixes;
  const std::set<std::string> keys = KeysInSources(prefixes);
  // The scan finds keys of every way they are passed (directly, through a helper, through a named constant).
  for (const char* known :
       {"SyncStarted", "GetComputerIDWarning", "UserChannelManipulationWarning", "HTTPMessagesManipulationWarning",
        "FileOpenWriteError", "LogFileWriteError", "PortBindError", "SocketThreadStartError"})
    EXPECT_EQ(keys.count(known), 1u) << known << " was not found in the sources";
  for (const auto& key : keys) EXPECT_EQ(table.count(key), 1u) << key << " has no built-in text";
  for (const auto& prefix : prefixes)
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const std::string& k) { return k.rfind(prefix, 0) == 0; }))
        << prefix << " starts no built-in key";
}

TEST_F(LogTest, UnknownKeysAndAnEmptyTableAnswerUntranslated) {
  EXPECT_EQ(common::Translate(u"NoSuchKey"), u"NoSuchKey (untranslated)");
  EXPECT_EQ(common::Translate(u"logfileopenerror"), u"logfileopenerror (untranslated)");  // keys are exact
  common::testing::ClearTranslations();
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"LogFileOpenError (untranslated)");
}

// ---- Language files ----

class LanguageFileTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    common::testing::ClearTranslations();
    std::filesystem::create_directories(folder.path() / "languages");
  }
  void WriteLanguageFile(const std::u16string& code, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteWholeFile(folder.Folder() + u"languages\\" + code + u".ini", bytes));
  }
};

// The same Russian file in every encoding a language file may have.
const std::u16string kRussianFile =
    u"; переводы\r\n"
    u"[Logging errors]\r\n"
    u"  LogFileOpenError   =   Не удаётся открыть файл  \r\n"
    u"LogFileOpenError = второе значение того же ключа\r\n"
    u"\r\n"
    u"[main form]\r\n"
    u"LogFileCloseError = в чужой секции\r\n"
    u"lastloghint = Последняя запись\r\n"
    u";NoConnections = закомментировано\r\n"
    u"# NewVersionFileSaveError = комментарий\r\n"
    u"NewVersionDownloadedHint без знака равенства\r\n"
    u"OnlyInThisFile = лишний ключ\r\n"
    u"[Update Form]\r\n"
    u"NewVersionRunTip = Первая строка\\nвторая строка\n";

std::string Utf16Bytes(const std::u16string& text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

TEST_F(LanguageFileTest, LanguageFileOverridesKeysOfTheSameSectionOnly) {
  const std::pair<const char*, std::string> encodings[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(kRussianFile)},
      {"UTF-16LE", Utf16Bytes(kRussianFile, true)},
      {"UTF-16BE", Utf16Bytes(kRussianFile, false)},
      {"ANSI", platform::ToAnsi(kRussianFile)},
  };
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    if (std::string(name) == "ANSI" && platform::FromAnsi(bytes) != kRussianFile) continue;  // no Cyrillic ANSI
    common::testing::ClearTranslations();
    WriteLanguageFile(u"ru", bytes);
    common::LoadLanguage(u"ru");
    // Blanks dropped, the first value of a key wins, sections and keys match in any letter case.
    EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Не удаётся открыть файл");
    EXPECT_EQ(common::Translate(u"LastLogHint"), u"Последняя запись");
    // The key in another section of the file is not this key.
    EXPECT_EQ(common::Translate(u"LogFileCloseError"), u"Can't close file");
    // Comments and lines without "=" carry no key; keys only in the file are not in the table.
    EXPECT_EQ(common::Translate(u"NoConnections"), u"No connections");
    EXPECT_EQ(common::Translate(u"NewVersionFileSaveError"), u"New plugin file save error. Watch logs for error");
    EXPECT_EQ(common::Translate(u"NewVersionDownloadedHint"), u"New version downloaded. Stop this plugin and run new");
    EXPECT_EQ(common::Translate(u"OnlyInThisFile"), u"OnlyInThisFile (untranslated)");
    // A backslash-n pair is a line break.
    EXPECT_EQ(common::Translate(u"NewVersionRunTip"), u"Первая строка\nвторая строка");
    // Keys the file lacks fall back to English one by one.
    EXPECT_EQ(common::Translate(u"SyncStarted"), u"Synchronization started successfully");
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(log_window.Calls().empty()) << "nothing is logged for a readable file";
}

TEST_F(LanguageFileTest, EnglishNeverReadsAFile) {
  WriteLanguageFile(u"en", "[Logging errors]\r\nLogFileOpenError = replaced\r\n");
  common::LoadLanguage(u"en");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
}

TEST_F(LanguageFileTest, MissingFileGivesEnglishWithoutAMessage) {
  common::LoadLanguage(u"de");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
  EXPECT_TRUE(log_window.Calls().empty());
}

TEST_F(LanguageFileTest, SecondLoadInTheSameRunChangesNothing) {
  WriteLanguageFile(u"ru", "\xEF\xBB\xBF[Logs]\r\nSyncStarted = " + platform::Utf16ToUtf8(u"Запущено") + "\r\n");
  common::LoadLanguage(u"ru");
  WriteLanguageFile(u"ru", "\xEF\xBB\xBF[Logs]\r\nSyncStarted = " + platform::Utf16ToUtf8(u"Другое") + "\r\n");
  common::LoadLanguage(u"ru");
  common::LoadLanguage(u"en");
  EXPECT_EQ(common::Translate(u"SyncStarted"), u"Запущено");
}

TEST_F(LanguageFileTest, UnreadableFileIsReportedAndEnglishIsKept) {
  // A folder where the file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(folder.path() / "languages" / "ru.ini");
  common::LoadLanguage(u"ru");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
  // Reported as a general warning.
  ASSERT_FALSE(log_window.Calls().empty());
  EXPECT_EQ(log_window.Calls()[0].colour, common::kColourWarn);
  EXPECT_EQ(log_window.Calls()[0].text.rfind(u"Общие. Localization file load error: \"Can't read file", 0), 0u);
}

// ---- Component names and forms ----

TEST(ComponentNameToKey, UpperCasesWordStartsAndDropsUnderscores) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"update_plugin_button", u"UpdatePluginButton"},
      {u"current_version_label", u"CurrentVersionLabel"},
      {u"UpdateForm", u"UpdateForm"},
      {u"a__b", u"AB"},
      {u"x_", u"X"},
      {u"_9_ä_b", u"9äB"},
      {u"", u""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(common::ComponentNameToKey(name), key) << platform::Utf16ToUtf8(name);
}

class FakeUpdateForm : public common::TranslatableForm {
 public:
  std::u16string FormName() const override { return u"UpdateForm"; }
  void SetFormCaption(const std::u16string& text) override { caption = text; }
  std::vector<common::FormComponent> Components() const override { return components; }
  void SetComponentCaption(const std::u16string& name, const std::u16string& text) override {
    for (auto& component : components)
      if (component.name == name) component.caption = text;
  }

  std::u16string caption = u"Form";
  std::vector<common::FormComponent> components = {
      {u"update_plugin_button", u"TButton", u"Button1"}, {u"current_version_label", u"TLabel", u""},
      {u"update_stop_button", u"TSpeedButton", u"Stop"}, {u"update_plugin_button_2", u"TButtonEx", u"x"},
      {u"changes_label", u"TLabel", u"Label2"},
  };
};

TEST_F(LogTest, TranslateFormSetsTheCaptionsOfLabelsAndButtons) {
  FakeUpdateForm form;
  common::TranslateForm(form);
  EXPECT_EQ(form.caption, u"Plugin Update");
  EXPECT_EQ(form.components[0].caption, u"Update");
  EXPECT_EQ(form.components[1].caption, u"") << "empty captions stay empty";
  EXPECT_EQ(form.components[2].caption, u"Stop") << "other classes are not touched";
  EXPECT_EQ(form.components[3].caption, u"x");
  EXPECT_EQ(form.components[4].caption, u"ChangesLabel (untranslated)");
}

}  // namespace
