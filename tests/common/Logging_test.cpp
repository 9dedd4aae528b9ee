// Logging: the log line and its encoding, the record lock under several threads, the windows' part, the
// counters, the boxes, the daily roll-over, the file failures and the reading back into the log window.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "Log_fixture.h"
#include "common/Collapsed_warnings.h"
#include "common/Collapsed_warnings_testing.h"
#include "common/Messages.h"
#include "common/Text_utils.h"
#include "platform/Main_thread.h"

namespace {

using test::AsLogged;
using test::LogTest;
using test::Prepended;
using test::RecordingLogWindow;

// The ANSI code page is Windows-1251 natively (the platform's built-in table); under Wine it is Wine's own.
bool AnsiIsWindows1251() {
  // Ё and ё are 0xA8 and 0xB8 in Windows-1251. A code page that lacks the letters, or keeps them
  // at other bytes, gives a different result, so the pair tells the pages apart.
  return platform::ToAnsi(u"Ёё") == "\xA8\xB8";
}

// Returns the lines without their CR LF. Whatever follows the last CR LF is not returned, but it
// fails the test through the size check; empty input gives no lines and passes.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Moving on by two skips both the CR and the LF, so after the last line `start` equals the size
  // of the input.
  for (size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(bytes.substr(start, at - start));
  EXPECT_EQ(start, bytes.size()) << "the file must end with CR LF";
  return lines;
}

// The message is passed without a full stop and the line ends in one, so the logger adds it. The
// log is read without CloseLogFile first, because closing would write the record out and hide a
// missing flush.
TEST_F(LogTest, WarnRecordOfConnectionsIsOneAnsiLineFlushedAtOnce) {
  common::NotifyConnectionsWarning(u"Клиент отключён");
  // Read while the stream is still open: a warn record is on disk already.
  const std::string expected_1251 =
      "[09:15:02] [warn] [\xD1\xEE\xE5\xE4\xE8\xED\xE5\xED\xE8\xFF] \xCA\xEB\xE8\xE5\xED\xF2 "
      "\xEE\xF2\xEA\xEB\xFE\xF7\xB8\xED.\r\n";
  // The spelled-out bytes hold for Windows-1251 alone. Under another code page the same line is
  // compared through ToAnsi, which still checks the layout but not the particular bytes.
  if (AnsiIsWindows1251())
    EXPECT_EQ(ReadLog(u"2026.12.14"), expected_1251);
  else
    EXPECT_EQ(ReadLog(u"2026.12.14"), platform::ToAnsi(u"[09:15:02] [warn] [Соединения] Клиент отключён.\r\n"));
}

// Pins the rule for turning a message into one line: CR and LF each become one blank, so the pair
// gives two, and a full stop is appended without looking at the end. "Done." therefore becomes
// "Done..", and an empty message leaves just ".".
TEST_F(LogTest, MessageBecomesOneLineEndingInAFullStop) {
  struct Case {
    std::u16string message;
    std::string line;
  };
  const Case cases[] = {
      {u"Done.", "[09:15:02] [notice] [BD] Done..\r\n"},
      {u"first\r\nsecond", "[09:15:02] [notice] [BD] first  second.\r\n"},
      {u"a\nb\rc", "[09:15:02] [notice] [BD] a b c.\r\n"},
      {u"", "[09:15:02] [notice] [BD] .\r\n"},
  };
  std::string expected;
  for (const auto& c : cases) {
    common::Notify(c.message, false, common::kCategoryDatabase, common::kLevelNotice);
    std::string line = c.line;
    // The table writes the category as the ASCII letters BD, because its bytes depend on the code
    // page; here they give way to the converted Cyrillic word. `find` takes the first match, so no
    // text ahead of the category may contain "BD".
    line.replace(line.find("BD"), 2, platform::ToAnsi(u"БД"));
    expected += line;
  }
  // Notices are not flushed by themselves, so the file has to be closed before its bytes are
  // complete on disk.
  common::CloseLogFile();
  EXPECT_EQ(ReadLog(u"2026.12.14"), expected);
}

// Eight threads write 300 records apiece at the same time. A torn or interleaved line would not
// match the expected set, and a record split in the log window would break the pairing of calls.
TEST_F(LogTest, RecordsFromManyThreadsAreWholeLinesAndWholeWindowEntries) {
  constexpr int kThreads = 8, kRecords = 300;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // The threads spin until `go` is set, so that early ones do not finish before late ones are
  // started. `t` is copied because the loop goes on changing it; `go` may be a reference because
  // the threads are joined before it goes out of scope.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &go] {
      while (!go) std::this_thread::yield();
      // The two remainders run through the 12 combinations of four categories and three levels, so
      // the lines differ in layout as well as in number.
      for (int i = 0; i < kRecords; ++i)
        common::Notify(u"поток " + common::IntToText(t) + u" запись " + common::IntToText(i) +
                           u" with a longer tail to make the lines cross buffer ends",
                       false, i % 4, i % 3);
    });
  go = true;
  for (auto& thread : threads) thread.join();
  common::CloseLogFile();

  // Thread and record numbers make all 2400 lines distinct, so a set loses none of them, and it
  // leaves the order between threads open. A line written twice would vanish in the set, which is
  // why the number of lines is compared as well.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRecords; ++i)
      expected.insert(platform::ToAnsi(common::FormatText(
          u"[09:15:02] [%s] [%s] поток %s запись %s with a longer tail to make the lines cross buffer ends.",
          {common::kLevelWords[i % 3], common::kCategoryWords[i % 4], common::IntToText(t), common::IntToText(i)})));
  const std::vector<std::string> lines = SplitCrLf(ReadLog(u"2026.12.14"));
  EXPECT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);

  // Each record reaches the log window as its two insertions, one right after the other.
  const auto calls = log_window.Calls();
  // 8 threads times 300 records times 2 insertions gives 4800 calls. ASSERT is needed here because
  // the loop below reads `calls[i + 1]`.
  ASSERT_EQ(calls.size(), 2u * kThreads * kRecords);
  for (size_t i = 0; i < calls.size(); i += 2) {
    // The window inserts at its very start, so the message with its CR LF goes in first and the
    // time second, which puts the time in front. Another record's insertion between the two would
    // give a time to the wrong message.
    EXPECT_EQ(calls[i + 1], (Prepended{u"[09:15:02] ", common::kColourNotice}));
    EXPECT_EQ(calls[i].text.substr(calls[i].text.size() - 2), u"\r\n");
  }
  // 300 records per thread: levels 0, 1, 2 a hundred times each.
  EXPECT_EQ(common::LogCountersText(), u"800 / 800");
}

// Follows three records of different levels through both windows. The main window gets one string
// in the level's colour; the log window gets two pieces, with the time always in the notice
// colour.
TEST_F(LogTest, WindowsShowTheRecordAndTheCounters) {
  common::NotifyConnectionsWarning(u"slow client");
  ASSERT_EQ(main_window.counters.size(), 1u);
  EXPECT_EQ(main_window.counters.back(), u"0 / 1");
  common::Notify(u"broken", false, common::kCategoryEvents, common::kLevelError);
  EXPECT_EQ(main_window.counters.back(), u"1 / 1");
  common::NotifyGeneral(u"fine", common::kLevelNotice);
  // A notice changes neither number. Looking at the last text alone leaves open whether a notice
  // sends the counters again.
  EXPECT_EQ(main_window.counters.back(), u"1 / 1");

  EXPECT_EQ(main_window.records, (std::vector<Prepended>{
                                     {u"[09:15:02] Соединения. slow client.", common::kColourWarn},
                                     {u"[09:15:02] События. broken.", common::kColourError},
                                     {u"[09:15:02] Общие. fine.", common::kColourNotice},
                                 }));
  EXPECT_EQ(log_window.Calls(), (std::vector<Prepended>{
                                    {u"Соединения. slow client.\r\n", common::kColourWarn},
                                    {u"[09:15:02] ", common::kColourNotice},
                                    {u"События. broken.\r\n", common::kColourError},
                                    {u"[09:15:02] ", common::kColourNotice},
                                    {u"Общие. fine.\r\n", common::kColourNotice},
                                    {u"[09:15:02] ", common::kColourNotice},
                                }));
  // 26 characters are the 25 of the newest record (11 for the time, 7 for the category, 5 for the
  // message, 2 for CR LF) and the "[" that opens the record below it.
  EXPECT_EQ(log_window.Text().substr(0, 26), u"[09:15:02] Общие. fine.\r\n[");

  common::ResetLogCounters();
  // The reset itself sends the zeroed text to the window, without waiting for another record.
  EXPECT_EQ(main_window.counters.back(), u"0 / 0");
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
}

TEST_F(LogTest, NothingReachesAClosedWindow) {
  common::SetLogWindowSink(nullptr);
  common::SetMainWindowSink(nullptr);
  common::NotifyConnectionsWarning(u"unseen");
  EXPECT_TRUE(log_window.Calls().empty());
  EXPECT_TRUE(main_window.records.empty());
  EXPECT_EQ(common::LogCountersText(), u"0 / 1");  // counted all the same
}

// Switching file logging off silences more than the file: both windows stay empty and the error is
// not counted. The box still appears, and its text is the bare message, without the full stop that
// a log line gets.
TEST_F(LogTest, WithFileLoggingOffOnlyTheBoxIsShown) {
  common::SetFileLogging(false);
  common::Notify(u"m", true, common::kCategoryGeneral, common::kLevelError);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"m");
  EXPECT_EQ(boxes[0].caption, u"Ошибка");
  EXPECT_EQ(boxes[0].flags, 0x2010u);
  EXPECT_FALSE(platform::FileExists(LogPath(u"2026.12.14")));
  EXPECT_TRUE(log_window.Calls().empty());
  EXPECT_TRUE(main_window.records.empty());
  EXPECT_TRUE(main_window.counters.empty());
  EXPECT_EQ(common::LogCountersText(), u"0 / 0");
}

TEST_F(LogTest, BoxKindsHaveTheirCaptionIconAndButtons) {
  struct Case {
    int32_t kind;
    std::u16string caption;
    uint32_t flags;
  };
  // Kinds 0 to 3 have their own caption and flags. The rows for 4 and -1 check both sides of that
  // range, where the box falls back to that of kind 0.
  const Case cases[] = {
      {0, u"Информация", 0x2040},       {1, u"Предупреждение", 0x2030}, {2, u"Ошибка", 0x2010},
      {3, u"Принятие решения", 0x2024}, {4, u"Информация", 0x2040},     {-1, u"Информация", 0x2040},
  };
  // The hook returns this value for the boxes that follow, so getting it back from ShowMessageBox
  // shows that the answer is passed through.
  box_answer = platform::kAnswerYes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(common::ShowMessageBox(nullptr, u"text", c.kind), platform::kAnswerYes);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, c.caption);
    EXPECT_EQ(boxes.back().flags, c.flags);
    EXPECT_EQ(boxes.back().text, u"text");
  }
  // A notice record with a box: the information box, with the message made one line.
  common::Notify(u"hello\r\nthere", true, common::kCategoryGeneral, common::kLevelNotice);
  EXPECT_EQ(boxes.back().caption, u"Информация");
  EXPECT_EQ(boxes.back().text, u"hello  there");
}

// The file is chosen by the date of the clock at each record, so the second record has to leave
// the open file for a new one. Two records make four insertions in the log window; a reported file
// error would add a fifth.
TEST_F(LogTest, FirstRecordAfterMidnightGoesToTheNewDaysFile) {
  SetClock({2026, 12, 14, 23, 59, 59});
  common::NotifyGeneral(u"late", common::kLevelWarn);
  SetClock({2026, 12, 15, 0, 0, 1});
  common::NotifyGeneral(u"early", common::kLevelWarn);
  common::CloseLogFile();
  EXPECT_EQ(ReadLog(u"2026.12.14"), platform::ToAnsi(u"[23:59:59] [warn] [Общие] late.\r\n"));
  EXPECT_EQ(ReadLog(u"2026.12.15"), platform::ToAnsi(u"[00:00:01] [warn] [Общие] early.\r\n"));
  EXPECT_EQ(log_window.Calls().size(), 4u) << "no file error lines";
}

// OpenDailyLogFile throws to its caller, while Notify absorbs the same failure and puts a line
// into the log window ahead of the record. The record is still displayed, counted and shown in its
// box.
TEST_F(LogTest, UnopenableFileIsReportedInTheLogWindowOnlyAndRetried) {
  std::filesystem::remove_all(folder.path() / "logs");
  EXPECT_THROW(common::OpenDailyLogFile(), std::runtime_error);
  common::Notify(u"lost", true, common::kCategoryConnections, common::kLevelWarn);
  EXPECT_EQ(log_window.Calls(),
            (std::vector<Prepended>{
                {u"Общие. Error during event saving to log file: \"Can't open file\".\r\n", common::kColourWarn},
                {u"Соединения. lost.\r\n", common::kColourWarn},
                {u"[09:15:02] ", common::kColourNotice},
            }));
  // The one warning is the record itself; the line about the file is not counted.
  EXPECT_EQ(main_window.counters.back(), u"0 / 1");
  ASSERT_EQ(boxes.size(), 1u);  // the record's own box only, none for the file
  EXPECT_EQ(boxes[0].text, u"lost");

  std::filesystem::create_directories(folder.path() / "logs");
  common::NotifyGeneral(u"back", common::kLevelWarn);
  // "lost" is absent: a record that misses the file is not kept for later. The next record opens
  // the file by itself once the folder is back.
  EXPECT_EQ(ReadLog(u"2026.12.14"), platform::ToAnsi(u"[09:15:02] [warn] [Общие] back.\r\n"));
}

TEST_F(LogTest, AFailedWriteIsReportedAndTheNextRecordOpensTheFileAgain) {
  // A log file that cannot take any byte: the system's always-full device.
  std::error_code error;
  const auto day_file = folder.path() / "logs" / "2026.12.14.log";
  // The link gives the device the name of the day's file, so the logger opens it as usual and
  // fails only when bytes are written out.
  std::filesystem::create_symlink("/dev/full", day_file, error);
  if (error || !std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no always-full device on this system";

  const std::u16string write_error = u"Общие. Error during event saving to log file: \"Can't write to file\".\r\n";
  const std::u16string close_error = u"Общие. Error during event saving to log file: \"Can't close file\".\r\n";
  const auto file_errors = [&] {
    std::vector<std::u16string> errors;
    // `rfind` with position 0 can match only at the start, so this is a "begins with" test. It
    // picks out the file error lines and leaves the records' own insertions aside.
    for (const auto& call : log_window.Calls())
      if (call.text.rfind(u"Общие. Error", 0) == 0) errors.push_back(call.text);
    return errors;
  };
  common::NotifyGeneral(u"first", common::kLevelWarn);
  common::NotifyGeneral(u"second", common::kLevelWarn);
  // A warning is flushed at once, so its failure shows at once. Two errors for two records mean
  // that the second one tried the file again.
  EXPECT_EQ(file_errors(), (std::vector<std::u16string>{write_error, write_error}));

  // Room again: the device gives way to a plain file, and the next record lands in it.
  std::filesystem::remove(day_file);
  common::NotifyGeneral(u"third", common::kLevelWarn);
  // This notice stays in the buffer until CloseLogFile below writes it out, so the file is
  // compared only after that.
  common::NotifyGeneral(u"fourth", common::kLevelNotice);
  EXPECT_EQ(file_errors().size(), 2u);
  common::CloseLogFile();
  EXPECT_EQ(ReadLog(u"2026.12.14"),
            platform::ToAnsi(u"[09:15:02] [warn] [Общие] third.\r\n[09:15:02] [notice] [Общие] fourth.\r\n"));

  // A notice is written at the next flush: its failure shows when the day's file is closed for the next day.
  std::filesystem::remove(day_file);
  // The old file is removed first because a link cannot be created over an existing name.
  // CloseLogFile above matters too: the next record has to open the name afresh to reach the
  // device.
  std::filesystem::create_symlink("/dev/full", day_file, error);
  ASSERT_FALSE(error);
  common::NotifyGeneral(u"lost notice", common::kLevelNotice);
  SetClock({2026, 12, 15, 0, 0, 1});
  common::NotifyGeneral(u"next day", common::kLevelWarn);  // the close failed: this one is reported, not written
  common::NotifyGeneral(u"next day again", common::kLevelWarn);
  EXPECT_EQ(file_errors(), (std::vector<std::u16string>{write_error, write_error, close_error}));
  common::CloseLogFile();
  EXPECT_EQ(ReadLog(u"2026.12.15"), platform::ToAnsi(u"[00:00:01] [warn] [Общие] next day again.\r\n"));
  // The five are "first", "second", "third", "next day" and "next day again". Warnings count even
  // when the file refused them; the two notices and the file error lines do not.
  EXPECT_EQ(common::LogCountersText(), u"0 / 5");
}

// The translated message already ends in a full stop and gets another, hence the two at the end of
// the displayed text.
TEST_F(LogTest, RecordWithoutFileIsDisplayedAndCountedOnly) {
  common::NotifyWithoutFile(common::Translate(u"InitError"), common::kCategoryGeneral, common::kLevelWarn);
  EXPECT_FALSE(platform::FileExists(LogPath(u"2026.12.14")));
  EXPECT_EQ(main_window.records.back().text, u"[09:15:02] Общие. Error during plugin initialization..");
  EXPECT_EQ(common::LogCountersText(), u"0 / 1");
}

// ---- Reading the day's file back ----

class LoadLogTest : public LogTest {
 protected:
  // Writes `count` lines of the day's file: line i has level i % 3 and says "line i", padded with i % padding
  // blanks and an "x" (so that lines differ in length).
  void WriteLines(int count, int padding = 0) {
    std::u16string text;
    for (int i = 0; i < count; ++i)
      text += common::FormatText(u"[10:00:00] [%s] [БД] line %s%s.\r\n",
                                 {common::kLevelWords[i % 3], common::IntToText(i),
                                  padding ? std::u16string(static_cast<size_t>(i % padding), u' ') + u"x" : u""});
    ASSERT_TRUE(platform::WriteWholeFile(LogPath(u"2026.12.14"), platform::ToAnsi(text)));
  }
  // The window's lines, newest first.
  std::vector<std::u16string> WindowLines() const {
    // Built from the text as the window would show it, not from the calls, so a time and its
    // message come out joined in one line.
    std::vector<std::u16string> lines;
    const std::u16string text = log_window.Text();
    size_t start = 0;
    for (size_t at; (at = text.find(u"\r\n", start)) != std::u16string::npos; start = at + 2)
      lines.push_back(text.substr(start, at - start));
    return lines;
  }
};

// 250 lines leave numbers 49 to 249, which is 201 lines. The file's "[level] [category] text"
// comes back as "category. text", with the level turned into the colour.
TEST_F(LoadLogTest, LongFileLoadsItsLast201LinesNewestFirst) {
  WriteLines(250);
  common::OpenDailyLogFile();
  common::LoadTodayLogIntoWindow();
  const auto lines = WindowLines();
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines.front(), AsLogged(u"[10:00:00] БД. line 249."));
  EXPECT_EQ(lines.back(), AsLogged(u"[10:00:00] БД. line 49."));
  // Colours: the time in black, the rest in the line's level colour (line 249 is a notice, 248 an error, 247 a
  // warning).
  const auto calls = log_window.Calls();
  // Lines are inserted oldest first, two calls each, so line n has its message at call 2 * (n -
  // 49) and its time right after: 249 gives 400 and 401, 248 gives 398.
  ASSERT_EQ(calls.size(), 402u);
  EXPECT_EQ(calls[400], (Prepended{AsLogged(u"БД. line 249.\r\n"), common::kColourNotice}));
  EXPECT_EQ(calls[401], (Prepended{u"[10:00:00] ", common::kColourNotice}));
  EXPECT_EQ(calls[398], (Prepended{AsLogged(u"БД. line 248.\r\n"), common::kColourError}));
  EXPECT_EQ(calls[396], (Prepended{AsLogged(u"БД. line 247.\r\n"), common::kColourWarn}));
}

TEST_F(LoadLogTest, LoadsTheLastLinesOfFilesOfAnyLength) {
  struct Case {
    int count, padding, first_shown;
  };
  // The long file spans several read chunks, with lines of every length so that chunk ends fall everywhere.
  const Case cases[] = {{1, 0, 0}, {200, 0, 0}, {201, 0, 0}, {202, 0, 1}, {5000, 97, 4799}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The window keeps its calls from one case to the next, so without this the lines of the
    // earlier file would be counted too.
    log_window.calls.clear();
    // WriteLines replaces the file of the same day, so the logger lets go of it first and opens
    // the new content afterwards.
    common::CloseLogFile();
    WriteLines(c.count, c.padding);
    common::OpenDailyLogFile();
    common::LoadTodayLogIntoWindow();
    const auto lines = WindowLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.count - c.first_shown));
    for (size_t i = 0; i < lines.size(); ++i) {
      // The window has the newest line on top: index 0 is line count - 1, and the numbers fall
      // from there. The padding is worked out from this number by the same rule as in WriteLines.
      const int number = c.count - 1 - static_cast<int>(i);
      const std::u16string pad = c.padding ? std::u16string(static_cast<size_t>(number % c.padding), u' ') + u"x" : u"";
      ASSERT_EQ(lines[i], AsLogged(u"[10:00:00] БД. line " + common::IntToText(number) + pad + u"."));
    }
  }
}

TEST_F(LoadLogTest, ShortFileLoadsWholeAndLiveRecordsFollowOnTop) {
  WriteLines(200);
  common::OpenDailyLogFile();
  common::LoadTodayLogIntoWindow();
  common::NotifyGeneral(u"live", common::kLevelNotice);
  const auto lines = WindowLines();
  ASSERT_EQ(lines.size(), 201u);
  // The live record reaches the window without passing through the file, so it is compared as
  // written; the loaded lines below it went through the code page and need AsLogged.
  EXPECT_EQ(lines[0], u"[09:15:02] Общие. live.");
  EXPECT_EQ(lines[1], AsLogged(u"[10:00:00] БД. line 199."));
  EXPECT_EQ(lines[200], AsLogged(u"[10:00:00] БД. line 0."));
}

// Reads two records back into a second window and expects the text the first one showed. "one."
// was stored as "one..", so the reading must not add a further full stop, and the notice still in
// the buffer must be found as well.
TEST_F(LoadLogTest, RecordsWrittenByNotifyReadBackAsTheyWereShown) {
  common::NotifyConnectionsWarning(u"one.");
  common::NotifyGeneral(u"two", common::kLevelNotice);  // not flushed by itself
  const std::u16string live = log_window.Text();
  RecordingLogWindow reopened;
  common::SetLogWindowSink(&reopened);
  common::LoadTodayLogIntoWindow();
  EXPECT_EQ(reopened.Text(), AsLogged(live));
  // Call 0 is the message of the older record, so the warning's colour was recovered from the
  // level word in the file.
  EXPECT_EQ(reopened.Calls()[0].colour, common::kColourWarn);
}

// The level carries over from line to line while the file is read, starting as notice. So
// "mystery" on the first line gives the notice colour, and "odd" after an error line gives the
// error colour.
TEST_F(LoadLogTest, UnknownLevelWordKeepsThePreviousLevel) {
  ASSERT_TRUE(platform::WriteWholeFile(
      LogPath(u"2026.12.14"),
      platform::ToAnsi(u"[10:00:00] [mystery] [БД] a.\r\n[10:00:01] [error] [БД] b.\r\n[10:00:02] [odd] [БД] c.\r\n")));
  common::OpenDailyLogFile();
  common::LoadTodayLogIntoWindow();
  const auto calls = log_window.Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].colour, common::kColourNotice);
  EXPECT_EQ(calls[2].colour, common::kColourError);
  EXPECT_EQ(calls[4], (Prepended{AsLogged(u"БД. c.\r\n"), common::kColourError}));
}

// SetUp creates the logs folder but no file in it, and nothing is logged here, so there is no file
// of the day to read.
TEST_F(LoadLogTest, MissingFileThrowsAndLeavesTheWindowEmpty) {
  common::CloseLogFile();  // no log file opened in this run
  EXPECT_THROW(common::LoadTodayLogIntoWindow(), std::runtime_error);
  EXPECT_TRUE(log_window.Calls().empty());
}

// ---- The main thread ----

TEST_F(LogTest, DisplayReachesTheMainThreadInRecordOrder) {
  platform::StartMainThread();
  // Without a separate thread running a message loop, the routines sent and posted below would
  // have nobody to run them, so the test stops what it started and skips.
  if (platform::IsMainThread()) {
    platform::StopMainThread();
    GTEST_SKIP() << "the main thread is this test's own thread, which runs no message loop";
  }
  struct ThreadCheckingWindow : common::MainWindowLogSink {
    void ShowLastRecord(const std::u16string& text, uint32_t) override {
      records.push_back(text);
      all_on_main_thread = all_on_main_thread && platform::IsMainThread();
    }
    void ShowCounters(const std::u16string&) override {}
    std::vector<std::u16string> records;  // touched only on the main thread
    bool all_on_main_thread = true;
  } window;
  // The sink is changed on the main thread, where the display part uses it. `window` is a local
  // object, so it is taken off again, also there, before the main thread is stopped.
  platform::Send([&] { common::SetMainWindowSink(&window); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The numbers tell the records apart across threads: record 5 of thread 2 says "2005". They
      // are ASCII, so they read back from the file the same under any ANSI code page.
      for (int i = 0; i < 100; ++i) common::NotifyGeneral(common::IntToText(t * 1000 + i), common::kLevelWarn);
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::u16string> shown;
  bool on_main_thread = false;
  platform::Send([&] {  // runs after every routine posted before it
    shown = window.records;
    on_main_thread = window.all_on_main_thread;
    common::SetMainWindowSink(nullptr);
  });
  platform::StopMainThread();
  common::CloseLogFile();

  EXPECT_TRUE(on_main_thread);
  // The window saw the records in the order of the file.
  const std::vector<std::string> lines = SplitCrLf(ReadLog(u"2026.12.14"));
  ASSERT_EQ(shown.size(), 400u);
  ASSERT_EQ(lines.size(), 400u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The prefix up to the category's bracket has 19 characters and "Общие] " has 7, so the
    // message starts at 26. Counting works even where Cyrillic reads back as "?", since each
    // letter still takes one place.
    const std::u16string file_message =
        platform::FromAnsi(lines[i]).substr(std::string("[09:15:02] [warn] [").size() + 7);
    EXPECT_EQ(u"[09:15:02] Общие. " + file_message, shown[i]);
  }
}

}  // namespace

namespace {

// A record has two ways into a window that is just opening: through the file, and through its
// queued display part. The test makes both available for one record and expects it once.
TEST_F(LogTest, OpeningTheLogWindowShowsARecordStillOnItsWayOnlyOnce) {
  platform::StartMainThread();
  if (platform::IsMainThread()) {
    platform::StopMainThread();
    GTEST_SKIP() << "the main thread is this test's own thread, which runs no message loop";
  }
  test::RecordingLogWindow window;
  platform::Send([] { common::SetLogWindowSink(nullptr); });
  platform::Send([&] {
    // On the main thread the record's display part is queued behind this routine; the window opens meanwhile
    // and reads the record from the file.
    common::NotifyGeneral(u"pending", common::kLevelWarn);
    // The order matters: the record is in the file before the window is set and loaded, while its
    // display part cannot run until this routine returns.
    common::SetLogWindowSink(&window);
    common::LoadTodayLogIntoWindow();
  });
  // The queued display part has run: a posted marker runs after it (a sent one could overtake it on Windows).
  auto ran = std::make_shared<std::atomic<bool>>(false);
  platform::Post([ran] { *ran = true; });
  platform::WaitPumping([&] { return ran->load(); });
  common::NotifyGeneral(u"after", common::kLevelWarn);
  platform::Send([] { common::SetLogWindowSink(nullptr); });
  platform::StopMainThread();
  // "pending" goes through AsLogged because it came from the file, while "after" was displayed
  // live. A second showing of "pending" would add another line to the text.
  EXPECT_EQ(window.Text(), u"[09:15:02] Общие. after.\r\n" + AsLogged(u"[09:15:02] Общие. pending.\r\n"));
}

}  // namespace

// ---- Floods of one kind of warning ----

namespace {

// Time for the collapsing of warnings, in milliseconds and apart from the log clock. The tests
// move it by hand, so the log lines keep saying 09:15:02 while seconds pass here.
int64_t g_collapse_now_ms = 0;
int64_t CollapseClock() {
  return g_collapse_now_ms;
}

// Adds a hand-moved clock for collapsed warnings to the log fixture. The clock goes in after the
// base SetUp and comes out before the base TearDown, and it restarts at the same value for each
// test.
class CollapsedWarningsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    g_collapse_now_ms = 100000;
    common::testing::SetCollapsedWarningsClock(CollapseClock);
  }
  void TearDown() override {
    common::testing::SetCollapsedWarningsClock(nullptr);
    LogTest::TearDown();
  }
  // Closes the log before reading it so that buffered records are included; logging after this
  // call opens the file again.
  std::vector<std::string> LogLines() {
    common::CloseLogFile();
    std::vector<std::string> lines;
    const std::string text = ReadLog(u"2026.12.14");
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
};

// In each second the first three warnings of a kind are written and the rest are withheld: 5000 -
// 3 = 4997. One summary then gives that number and the last text withheld.
TEST_F(CollapsedWarningsTest, TenThousandResetsWriteAFewLinesAndOneSummaryPerSecond) {
  using common::WarningKind;
  for (int i = 0; i < 10000; ++i) {
    // The clock jumps just before warning 5000, so 0 to 4999 fall into the first second. No flush
    // is called in between: the first warning of the new second brings out the summary of the old
    // one.
    if (i == 5000) g_collapse_now_ms += 1000;  // the flood spans two seconds
    common::NotifyCollapsedWarning(WarningKind::kClientReset, u"reset " + common::IntToText(i));
  }
  // Another kind has a share of its own.
  common::NotifyCollapsedWarning(WarningKind::kClientRefused, u"refused");
  common::FlushCollapsedWarnings();  // the second is not over: nothing owed yet
  g_collapse_now_ms += 1000;
  common::FlushCollapsedWarnings();
  // The flush before this one has written the summary, so this one must add nothing.
  common::FlushCollapsedWarnings();

  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> expected;
  const auto line = [](const std::u16string& text) {
    return platform::ToAnsi(u"[09:15:02] [warn] [Соединения] " + text + u".");
  };
  for (int i : {0, 1, 2}) expected.push_back(line(u"reset " + common::IntToText(i)));
  expected.push_back(line(u"Похожих предупреждений не записано: 4997; последнее: \"reset 4999\""));
  for (int i : {5000, 5001, 5002}) expected.push_back(line(u"reset " + common::IntToText(i)));
  // "refused" is written at once although resets are being withheld at that moment. It precedes
  // the second summary because that one waits until its second is over.
  expected.push_back(line(u"refused"));
  expected.push_back(line(u"Похожих предупреждений не записано: 4997; последнее: \"reset 9999\""));
  EXPECT_EQ(lines, expected);
}

}  // namespace
