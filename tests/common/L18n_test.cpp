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
#include "resources/En_lang.h"

namespace {

using test::LogTest;

// Checks translation from the built-in table through to a translated form. kBuiltIn is the
// expected copy of the table: one test compares its sections and keys with the embedded ini text,
// another looks up each key's English text, and a source scan checks that the keys used in code
// exist. The language file tests empty the table first, write a file and load it, because a load
// over a filled table changes nothing. The form tests use a fake form that stores the captions it
// is given.
struct BuiltInText {
  const char* section;
  const char* key;
  std::u16string text;
};

// Every section, key and English text of the built-in table, in its order.
const BuiltInText kBuiltIn[] = {
    {"Connections dialog", "ActiveConnections", u"Active Connections"},
    {"Connections dialog", "NoActiveConnections", u"No active connections"},
    {"Connections dialog", "DisconnectConfirm", u"Are you sure you want to disconnect connection with ID"},
    {"Connections dialog", "ConnectionID", u"Connection ID"},
    {"Connections dialog", "Nick", u"Nick"},
    {"Connections dialog", "IP", u"IP"},
    {"Connections dialog", "AppName", u"Application"},
    {"Connections dialog", "LastAction", u"Last action"},
    {"Connections dialog", "ConnectionTime", u"Connection Time"},
    {"Main Form", "NoConnections", u"No connections"},
    {"Main Form", "LastLogHint", u"Last log record"},
    {"Main Form", "NewVersionAvailableHint", u"New version available: \"%s\". Click to upgrade"},
    {"Main Form", "CheckNewVersionHint", u"Click to check for new version"},
    {"Main Form", "NewVersionDownloadedHint", u"New version downloaded. Stop this plugin and run new"},
    {"Main Form", "NewVersionFileSaveError", u"New plugin file save error. Watch logs for error"},
    {"Settings Form", "ImagesSettingsSaveError", u"Error while saving images folder path: \"%s\""},
    {"Settings Form", "ImageFolderChooseLabel", u"Select folder for images:"},
    {"Update Form", "UpdateForm", u"Plugin Update"},
    {"Update Form", "UpdatePluginButton", u"Update"},
    {"Update Form", "UpdateStopButton", u"Stop download"},
    {"Update Form", "CurrentVersionLabel", u"Current version: %s"},
    {"Update Form", "VersionCheckerStateError", u"Error during file download"},
    {"Update Form", "NewVersionInfo", u"New version available: \"%s\". Changes:"},
    {"Update Form", "CheckingNewVersion", u"Checking for new version"},
    {"Update Form", "VersionInfoChecked", u"Version info checked"},
    {"Update Form", "GettingNewVersionInfo", u"Getting new version info"},
    {"Update Form", "DownloadingNewVersion", u"Downloading new version"},
    {"Update Form", "NewVersionDownloaded", u"New version downloaded"},
    {"Update Form", "DownloadStopped", u"Download stopped"},
    {"Update Form", "LatestVersionInstalled", u"You have the latest version."},
    {"Update Form", "VersionCheckError", u"Can't check for new version. %s"},
    {"Update Form", "NewVersionDownloadError", u"Can't download new version. %s"},
    {"Update Form", "NewVersionRunTip",
     u"New version downloaded to Plugins directory of your CommFort server. \nPlease, follow these steps:\n1. Open "
     u"\"Plugins\" dialog of CommFort server.\n2. Choose current plugin (%s) and stop it.\n3. Choose just downloaded "
     u"plugin (%s) and start it.\n4. That's all."},
    {"Update Form", "NewVersionDownloadedLater", u"New version has already downloaded"},
    {"Update Form", "NewFileSaveError", u"New file save error: \"%s\""},
    {"Update Form", "NewFileSaveUnexpectedError", u"New file save unexpected error"},
    {"Users authorization states", "AuthState8", u"Waiting for server response"},
    {"Users authorization states", "AuthState9", u"In chat"},
    {"Users authorization states", "AuthState10", u"Maximum number of connected users exceeded"},
    {"Users authorization states", "AuthState11",
     u"The name doesn't meet the requirements (contains special characters or exceeds the maximum length of 40 "
     u"characters)"},
    {"Users authorization states", "AuthState12", u"User hasn't access to server (banned)"},
    {"Users authorization states", "AuthState13", u"Name contains illegal words (does not pass bad words filter)"},
    {"Users authorization states", "AuthState14", u"Such name is already registered"},
    {"Users authorization states", "AuthState15", u"Maximum number of accounts from this IP-address exceeded"},
    {"Users authorization states", "AuthState16", u"Application successfully sent the activation request"},
    {"Users authorization states", "AuthState17", u"Invalid password"},
    {"Users authorization states", "AuthState18", u"Request for activation is not processed, or rejected"},
    {"Logs", "SyncStarted", u"Synchronization started successfully"},
    {"Logs", "SyncStopped", u"Synchronization stopped successfully"},
    {"File download errors", "InternetUseError", u"Error when trying to use internet connection: \"%s\""},
    {"File download errors", "InternetFileOpenError", u"Error when trying to open file from internet: \"%s\""},
    {"File download errors", "InternetFileSizeError", u"Error when trying to determine internet file size: \"%s\""},
    {"File download errors", "InternetFileDownloadingError",
     u"Error when trying to download file from internet: \"%s\""},
    {"File download errors", "FileDownloadUnexpectedError", u"Unexpected error when trying to get internet file"},
    {"File download errors", "FileDownloadThreadError", u"Error in downloading thread: \"%s\""},
    {"File download errors", "FileDownloadThreadUnexpectedError", u"Unexpected error in downloading thread"},
    {"Connections errors", "ConnectionsManipulationWarning", u"Error during connections manipulation"},
    {"Connections errors", "ConnectionsManipulationError", u"Serious error during connections manipulation"},
    {"Connections errors", "ConnectionsUpdateWarning", u"Error during connections window update: \"%s\""},
    {"Connections errors", "ConnectionsUpdateError", u"Serious error during connections window update"},
    {"Connections errors", "UsersManipulationWarning", u"Error during users manipulation"},
    {"Connections errors", "UsersManipulationError", u"Serious error during users manipulation"},
    {"Connections errors", "ChannelsManipulationWarning", u"Error during channels manipulation"},
    {"Connections errors", "ChannelsManipulationError", u"Serious error during channels manipulation"},
    {"Connections errors", "OnlineUsersManipulationWarning", u"Error during online users manipulation"},
    {"Connections errors", "OnlineUsersManipulationError", u"Serious error during online users manipulation"},
    {"Connections errors", "UserChannelManipulationWarning", u"Error during channel members manipulation"},
    {"Connections errors", "UserChannelManipulationError", u"Serious error during channel members manipulation"},
    {"Connections errors", "ChannelsWatchersManipulationWarning", u"Error during channel watchers manipulation"},
    {"Connections errors", "ChannelsWatchersManipulationError", u"Serious error during channel watchers manipulation"},
    {"Connections errors", "AuthQueueManipulationWarning", u"Error during authorization queue manipulation"},
    {"Connections errors", "AuthQueueManipulationError", u"Serious error during authorization queue manipulation"},
    {"Connections errors", "HTTPMessagesManipulationWarning", u"Error during HTTP actions queue manipulation"},
    {"Connections errors", "HTTPMessagesManipulationError", u"Serious error during HTTP actions queue manipulation"},
    {"Host requests errors", "GetComputerIDWarning", u"Can't get the computer ID of user \"%s\": \"%s\""},
    {"Events Logs", "OnUserRegisteredError", u"Error during user registration event processing: \"%s\""},
    {"Logging errors", "LogFileError", u"Error during event saving to log file: \"%s\""},
    {"Logging errors", "LogFileWriteError", u"Can't write to file"},
    {"Logging errors", "LogFileOpenError", u"Can't open file"},
    {"Logging errors", "LogFileCloseError", u"Can't close file"},
    {"Sockets errors", "ListenStartError", u"Can't start listening port: \"%s\""},
    {"Sockets errors", "PortBindError", u"Can't bind to port: \"%s\""},
    {"Sockets errors", "ConnectionCreateError", u"Can't create listening connection: \"%s\""},
    {"Sockets errors", "ThreadMemoryError", u"Maybe you haven't enough memory"},
    {"Sockets errors", "SocketThreadStartError", u"Error during Socket thread start"},
    {"Sockets errors", "HTTPThreadStartError", u"Error during HTTP thread start"},
    {"Plugin init errors", "InitError", u"Error during plugin initialization."},
    {"Plugin sync errors", "UpdateChannelsError", u"Can't update channels table: \"%s\""},
    {"Plugin sync errors", "NoChannelsInChat", u"Chat hasn't channels"},
    {"Plugin sync errors", "CacheLoadError", u"Error during cache fill"},
    {"Image save/load errors", "UniqueNameError", u"Can't pick a unique name for the image received in the message"},
    {"Image save/load errors", "FileOpenWriteError", u"Can't open image file for writing. Maybe access denied"},
    {"Image save/load errors", "FileOpenReadError", u"Can't open image file for reading. Maybe access denied"},
    {"Image save/load errors", "FileReadError",
     u"Unable to read image file data or determine its size. Maybe access denied"},
    {"Image save/load errors", "FileWriteError", u"Unable to write data to an image file. Maybe access denied"},
    {"Image save/load errors", "FileCloseError", u"Can't close image file"},
    {"Image save/load errors", "FileSaveError", u"Error while saving image: \"%s\""},
    {"Image save/load errors", "FileSaveUnexpectedError", u"Unexpected error while saving image"},
    {"Image save/load errors", "FileLoadError", u"Error while loadming image: \"%s\""},
    {"Image save/load errors", "FileLoadUnexpectedError", u"Unexpected error while loadming image"},
};

// The rows keep their keys as char text so they can be compared with the bytes of the ini and the
// sources; Translate wants UTF-16, hence this widening.
std::u16string Ascii(const char* text) {
  return platform::AsciiToUtf16(text);
}

// Reduces the ini text to section and key pairs and compares the whole list, so a missing, extra,
// repeated or misplaced key fails. A key added to the table therefore needs a row at the same
// place in kBuiltIn.
TEST(BuiltInTable, IsAsciiWithCrLfAndHoldsTheSectionsAndKeysInOrder) {
  const std::string_view ini = resources::EnLangIni();
  std::vector<std::string> lines;
  size_t start = 0;
  // After the loop, start stands behind the last CR LF. For "a", CR LF, "b" it is 3 while the size
  // is 4, so an unterminated last line trips the assertion below.
  for (size_t at; (at = ini.find("\r\n", start)) != std::string_view::npos; start = at + 2)
    lines.emplace_back(ini.substr(start, at - start));
  ASSERT_EQ(start, ini.size()) << "every line ends with CR LF";
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // as less than 128.
  for (char c : ini) EXPECT_TRUE(static_cast<unsigned char>(c) < 128) << "ASCII only";
  // The section and key of every "Key = Value" line, in order.
  std::vector<std::pair<std::string, std::string>> found;
  std::string section;
  for (const auto& line : lines) {
    // The split is at CR LF pairs, so a lone LF would still sit inside a line and shows up here.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      // Cuts off both brackets: "[Logs]" has 6 characters, and 4 are taken from position 1.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Without " = " the find gives npos and the whole line becomes the key, which then fails the
    // comparison instead of being skipped.
    found.emplace_back(section, line.substr(0, line.find(" = ")));
  }
  std::vector<std::pair<std::string, std::string>> expected;
  // The texts are left out here; they are compared through Translate in the next test, after line
  // breaks have been decoded.
  for (const auto& row : kBuiltIn) expected.emplace_back(row.section, row.key);
  EXPECT_EQ(found, expected);
}

TEST_F(LogTest, EveryBuiltInKeyTranslatesToItsEnglishText) {
  // Translate is given no section, so a key standing in two sections with different texts would
  // fail for one of its rows. The row of NewVersionRunTip holds real line breaks, which the lookup
  // must return although no ini line may contain one.
  for (const auto& row : kBuiltIn) EXPECT_EQ(common::Translate(Ascii(row.key)), row.text) << row.key;
}

// The keys the plug-in's code looks up, as they stand in its sources: every text literal shaped like a key
// ("SomeKey") in a statement that translates (Translate, or one of the helpers that take a key: the registries'
// failure logging, the image store's and the log file's failures, the listeners' start) or that names a key
// (key = ..., kSomeKey[] = ...). A literal followed by "+" is the prefix of keys built with a number
// ("AuthState" + state). The folders scanned are the plug-in's own.
std::set<std::string> KeysInSources(std::set<std::string>& prefixes) {
  namespace fs = std::filesystem;
  // Group 1 is a literal of at least three letters or digits that starts with a capital; a text
  // with blanks or punctuation does not match, because the closing quote must follow at once.
  // Group 2 tells whether a plus sign comes next. The raw string needs its own delimiter, since
  // the pattern contains a parenthesis followed by a quote, which would end a plain one.
  static const std::regex literal(R"re(u"([A-Z][A-Za-z0-9]{2,})"(\s*\+)?)re");
  // Searched as plain text in each statement. A new helper or constant style that carries keys has
  // to be added here, or its keys go unchecked.
  static const char* const markers[] = {
      "Translate(", "StoreError(", "Fail(",  "LogRegistryFailure(", "LogRegistryWarning(", "StartListener(", " key =",
      "Key =",      "Key[] =",     "key_ =", "TranslateKey("};
  std::set<std::string> keys;
  for (const char* folder : {"core", "host", "state", "common", "rpc", "net", "ui", "update"}) {
    const fs::path root = fs::path(MURMUREL_SOURCE_DIR) / folder;
    // A folder that does not exist is passed over, so it adds no keys and raises no error.
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The extra parentheses round the first iterator keep this from being parsed as a function
      // declaration.
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Statements end at ';', '{' and '}'.
      size_t start = 0;
      while (start < source.size()) {
        // With no further separator, find_first_of gives npos and min turns it into the end of the
        // text. For "a;b" the pieces are "a" and "b"; start then becomes 4, past the size of 3,
        // and the loop ends.
        const size_t end = std::min(source.find_first_of(";{}", start), source.size());
        const std::string statement = source.substr(start, end - start);
        start = end + 1;
        // Literals in statements without a marker are ignored, so that ordinary texts shaped like
        // a key are not demanded of the table.
        if (std::none_of(std::begin(markers), std::end(markers),
                         [&](const char* m) { return statement.find(m) != std::string::npos; }))
          continue;
        // The iterator refers into statement, so that has to be a named variable that outlives the
        // loop, not a temporary. A default-made iterator marks the end.
        for (std::sregex_iterator it(statement.begin(), statement.end(), literal), last; it != last; ++it)
          ((*it)[2].matched ? prefixes : keys).insert((*it)[1].str());
      }
    }
  }
  return keys;
}

// Works in one direction: a key used in the code must have a text, while a built-in key that no
// scanned source mentions is not reported.
TEST(BuiltInTable, HasATextForEveryKeyTheCodeUses) {
  // The keys of the table the plug-in carries (not this file's list of it).
  std::set<std::string> table;
  const std::string_view ini = resources::EnLangIni();
  for (size_t start = 0, end; (end = ini.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
    const std::string_view line = ini.substr(start, end - start);
    const size_t equals = line.find(" = ");
    // A commented-out entry would go in with its comment sign in front. It cannot hide a missing
    // key, because the scanned keys start with a capital letter.
    if (equals != std::string_view::npos && !line.empty() && line[0] != '[') table.emplace(line.substr(0, equals));
  }
  std::set<std::string> prefixes;
  // The known keys checked next guard the scan itself: if the pattern or the markers stopped
  // matching, keys would be empty and the loop over it would pass without testing anything.
  const std::set<std::string> keys = KeysInSources(prefixes);
  // The scan finds keys of every way they are passed (directly, through a helper, through a named constant).
  for (const char* known :
       {"SyncStarted", "GetComputerIDWarning", "UserChannelManipulationWarning", "HTTPMessagesManipulationWarning",
        "FileOpenWriteError", "LogFileWriteError", "PortBindError", "SocketThreadStartError"})
    EXPECT_EQ(keys.count(known), 1u) << known << " was not found in the sources";
  // The lookup is exact, so a key spelled in another letter case in the code counts as missing.
  for (const auto& key : keys) EXPECT_EQ(table.count(key), 1u) << key << " has no built-in text";
  // The number is joined on at run time, so the full key is unknown here. It is enough that some
  // table key begins with the prefix, as AuthState8 does for AuthState; a single missing number is
  // not noticed.
  for (const auto& prefix : prefixes)
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const std::string& k) { return k.rfind(prefix, 0) == 0; }))
        << prefix << " starts no built-in key";
}

TEST_F(LogTest, UnknownKeysAndAnEmptyTableAnswerUntranslated) {
  // An unknown key comes back with a visible mark rather than as an empty text, so a gap shows on
  // screen or in the log.
  EXPECT_EQ(common::Translate(u"NoSuchKey"), u"NoSuchKey (untranslated)");
  EXPECT_EQ(common::Translate(u"logfileopenerror"), u"logfileopenerror (untranslated)");  // keys are exact
  // Empties the English texts as well, so even a key that is normally built in gets the mark.
  common::ClearTranslationsForTests();
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"LogFileOpenError (untranslated)");
}

// ---- Language files ----

class LanguageFileTest : public LogTest {
 protected:
  // The base SetUp runs first because it provides the folder used here. The table is emptied
  // afterwards, since LoadLanguage would otherwise leave the present texts as they are.
  void SetUp() override {
    LogTest::SetUp();
    common::ClearTranslationsForTests();
    std::filesystem::create_directories(folder.path() / "languages");
  }
  // Writes the bytes unchanged, so the caller chooses the encoding and supplies any byte order
  // mark. A failed ASSERT leaves this helper but not the calling test, which goes on and fails at
  // its own checks.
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

// Writes the byte order mark and then two bytes per code unit: U+041D becomes 1D 04 in
// little-endian order and 04 1D in big-endian. The braces build a string of exactly these two
// characters; with parentheses the first would be taken as a repeat count. Zero bytes, the high
// half of ASCII characters, are kept because a std::string is appended, not a C string.
std::string Utf16Bytes(const std::u16string& text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// Runs the same checks on one text in four encodings, so a difference between rounds points to the
// decoding and not to the merge rules.
TEST_F(LanguageFileTest, LanguageFileOverridesKeysOfTheSameSectionOnly) {
  // The first three forms begin with a byte order mark. The ANSI bytes carry none.
  const std::pair<const char*, std::string> encodings[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(kRussianFile)},
      {"UTF-16LE", Utf16Bytes(kRussianFile, true)},
      {"UTF-16BE", Utf16Bytes(kRussianFile, false)},
      {"ANSI", platform::ToAnsi(kRussianFile)},
  };
  for (const auto& [name, bytes] : encodings) {
    SCOPED_TRACE(name);
    // The round trip through the ANSI code page shows whether it can hold Cyrillic. Where it
    // cannot, the file would contain replacement characters and the expected texts could not
    // appear. The name is turned into a std::string because comparing two char pointers would
    // compare addresses.
    if (std::string(name) == "ANSI" && platform::FromAnsi(bytes) != kRussianFile) continue;  // no Cyrillic ANSI
    // Without this, the second round would still see the texts of the first encoding and pass
    // whatever its own file contained.
    common::ClearTranslationsForTests();
    WriteLanguageFile(u"ru", bytes);
    common::LoadLanguage(u"ru");
    // Blanks dropped, the first value of a key wins, sections and keys match in any letter case.
    EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Не удаётся открыть файл");
    // The file writes this key and its section in small letters. The match ignores case just while
    // merging; the table keeps its own spelling, and Translate still asks for the exact one.
    EXPECT_EQ(common::Translate(u"LastLogHint"), u"Последняя запись");
    // The key in another section of the file is not this key.
    EXPECT_EQ(common::Translate(u"LogFileCloseError"), u"Can't close file");
    // Comments and lines without "=" carry no key; keys only in the file are not in the table.
    EXPECT_EQ(common::Translate(u"NoConnections"), u"No connections");
    // The sign at the start of the line makes it a comment even though a complete key, equals sign
    // and value follow.
    EXPECT_EQ(common::Translate(u"NewVersionFileSaveError"), u"New plugin file save error. Watch logs for error");
    EXPECT_EQ(common::Translate(u"NewVersionDownloadedHint"), u"New version downloaded. Stop this plugin and run new");
    EXPECT_EQ(common::Translate(u"OnlyInThisFile"), u"OnlyInThisFile (untranslated)");
    // A backslash-n pair is a line break.
    EXPECT_EQ(common::Translate(u"NewVersionRunTip"), u"Первая строка\nвторая строка");
    // Keys the file lacks fall back to English one by one.
    EXPECT_EQ(common::Translate(u"SyncStarted"), u"Synchronization started successfully");
  }
  // Checked once after the loop, so it covers all the rounds: any message shown or logged in one
  // of them would still be there.
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(log_window.Calls().empty()) << "nothing is logged for a readable file";
}

TEST_F(LanguageFileTest, EnglishNeverReadsAFile) {
  // The file is present and well formed, with a different text, so a load that read it would be
  // noticed.
  WriteLanguageFile(u"en", "[Logging errors]\r\nLogFileOpenError = replaced\r\n");
  common::LoadLanguage(u"en");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
}

TEST_F(LanguageFileTest, MissingFileGivesEnglishWithoutAMessage) {
  // No de.ini was written. A missing file is an ordinary case and stays silent, unlike one that
  // exists but cannot be read.
  common::LoadLanguage(u"de");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
  EXPECT_TRUE(log_window.Calls().empty());
}

TEST_F(LanguageFileTest, SecondLoadInTheSameRunChangesNothing) {
  WriteLanguageFile(u"ru", "\xEF\xBB\xBF[Logs]\r\nSyncStarted = " + platform::Utf16ToUtf8(u"Запущено") + "\r\n");
  common::LoadLanguage(u"ru");
  // The file is changed between the loads, so reading it again would bring up the other text. The
  // request for English that follows must not reset the table either.
  WriteLanguageFile(u"ru", "\xEF\xBB\xBF[Logs]\r\nSyncStarted = " + platform::Utf16ToUtf8(u"Другое") + "\r\n");
  common::LoadLanguage(u"ru");
  common::LoadLanguage(u"en");
  EXPECT_EQ(common::Translate(u"SyncStarted"), u"Запущено");
}

TEST_F(LanguageFileTest, UnreadableFileIsReportedAndEnglishIsKept) {
  // A folder where the file should be: it exists but cannot be read as a file.
  std::filesystem::create_directories(folder.path() / "languages" / "ru.ini");
  // The failed read must still fill the table with English, which SetUp had emptied; otherwise the
  // lookup below would get the untranslated mark.
  common::LoadLanguage(u"ru");
  EXPECT_EQ(common::Translate(u"LogFileOpenError"), u"Can't open file");
  // Reported as a general warning.
  ASSERT_FALSE(log_window.Calls().empty());
  // The first logged call is the one checked, so nothing else may be logged before the warning.
  EXPECT_EQ(log_window.Calls()[0].colour, common::kColourWarn);
  // rfind with position 0 tests only for a beginning, so the rest of the message is left open and
  // may differ between systems.
  EXPECT_EQ(log_window.Calls()[0].text.rfind(u"Общие. Localization file load error: \"Can't read file", 0), 0u);
}

// ---- Component names and forms ----

TEST(ComponentNameToKey, UpperCasesWordStartsAndDropsUnderscores) {
  // The cases cover the edges: two underscores in a row and a trailing one vanish, a name without
  // underscores is unchanged, and an empty name gives an empty key. In "_9_ä_b" the digit has no
  // upper case and ä stays small, while b is raised, giving "9äB".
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

// A form without a window: it offers a name and components to TranslateForm and stores the
// captions that come back, so the test can read them from its fields.
class FakeUpdateForm : public common::TranslatableForm {
 public:
  std::u16string FormName() const override { return u"UpdateForm"; }
  void SetFormCaption(const std::u16string& text) override { caption = text; }
  // Returned by value, so the caller walks its own copy while SetComponentCaption changes the
  // originals.
  std::vector<common::FormComponent> Components() const override { return components; }
  // Finds the component by name; an unknown name changes nothing.
  void SetComponentCaption(const std::u16string& name, const std::u16string& text) override {
    for (auto& component : components)
      if (component.name == name) component.caption = text;
  }

  // Starts with a text other than the expected caption, so the test sees that it was really
  // replaced.
  std::u16string caption = u"Form";
  // Each component stands for one case: a button with a text in the table, a label with an empty
  // caption, two classes that must be left alone, and a label whose key is unknown.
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
  // The name update_plugin_button becomes the key UpdatePluginButton, whose English text is
  // "Update".
  EXPECT_EQ(form.components[0].caption, u"Update");
  // The key CurrentVersionLabel does have a text, so it is the empty caption alone that keeps this
  // label from being filled.
  EXPECT_EQ(form.components[1].caption, u"") << "empty captions stay empty";
  // UpdateStopButton is in the table as "Stop download", so the caption would change if
  // TSpeedButton were accepted.
  EXPECT_EQ(form.components[2].caption, u"Stop") << "other classes are not touched";
  // TButtonEx begins like TButton, so this catches a class check that compares just the beginning.
  // If it were translated, the caption would carry the untranslated mark.
  EXPECT_EQ(form.components[3].caption, u"x");
  // A label that qualifies but has no text in the table gets its key with the mark, and its old
  // caption is not kept.
  EXPECT_EQ(form.components[4].caption, u"ChangesLabel (untranslated)");
}

}  // namespace
