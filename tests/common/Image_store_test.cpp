// The image store: random names with retry suffixes, byte-exact files, the name check, base64, counting and
// clearing, and the log lines of its failures.
#include "common/Image_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "common/Text_utils.h"
#include "common/Translation.h"
#include "core/Plug_init.h"
#include "core/Plug_init_testing.h"
#include "core/Settings.h"
#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Base64.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// Exercises the image store on real files in a temporary folder. The suite starts the plug-in
// once, with a fake host callback that supplies the data folder; each test then gets its own image
// folder and a mark at the current end of the day's log. Tests compare returned names and base64
// with the files on disk and read NewLog to see whether a failure was reported or passed over
// silently.
std::u16string g_home;

// Returns the needed size even when it writes nothing, so a caller with a null or short buffer can
// learn the length. Any other data_id gets an empty answer.
int32_t MURMUREL_CALL HomeOnly(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t*, int32_t) {
  if (data_id != 2010) return 0;
  const auto reply = host::BufferWriter().WriteString(g_home).Take();
  if (out && out_size >= static_cast<int32_t>(reply.size())) std::memcpy(out, reply.data(), reply.size());
  return static_cast<int32_t>(reply.size());
}

// The logged text of a store failure: the outer template filled with the inner message.
std::u16string Failure(const char16_t* outer, const char16_t* inner) {
  return common::FormatText(common::Translate(outer), {common::Translate(inner)});
}

// Pads to two digits for the log's file name: 7 gives "07", 12 stays "12".
std::u16string Two(int v) {
  return (v < 10 ? u"0" : u"") + common::IntToText(v);
}

class ImageStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device random;
    // The random part keeps runs on the same machine out of each other's folders.
    const auto base = fs::temp_directory_path() / ("murmurel-images-" + std::to_string(random()));
    fs::create_directories(base);
    g_home = platform::Utf8ToUtf16(base.string()) + u"\\";
    // HomeOnly reads g_home, so the link is set after it and before InitPlugin. The link is taken
    // away again once the start is done, and SetUp relies on DataFolder answering without it.
    host::SetHostLink(1, nullptr, &HomeOnly);
    core::testing::ResetDataFolder();
    core::InitPlugin();
    host::SetHostLink(0, nullptr, nullptr);
  }

  void SetUp() override {
    // The counter gives images1, images2 and so on; the exact file counts in the tests depend on
    // starting with an empty folder.
    folder_ = core::DataFolder() + u"images" + common::IntToText(++counter_);
    ASSERT_TRUE(platform::CreateFolderTree(folder_));
    auto settings = core::CurrentSettings();
    settings.local_folder = folder_;
    core::ReplaceSettings(settings);
    // Taken last, so that lines logged while the folder and settings are prepared do not count as
    // the test's own.
    log_mark_ = LogText().size();
  }

  static std::u16string LogText() {
    const platform::LocalTime now = platform::NowLocal();
    std::string bytes;
    platform::ReadWholeFile(core::DataFolder() + u"logs\\" + common::IntToText(now.year) + u"." + Two(now.month) +
                                u"." + Two(now.day) + u".log",
                            bytes);
    return platform::FromAnsi(bytes);
  }
  // substr throws when the start lies past the end. That could happen if the date changes during a
  // test: with a mark of 500 and a new day's file of 80 characters, the start becomes 80 and the
  // answer is empty.
  std::u16string NewLog() const { return LogText().substr(std::min(log_mark_, LogText().size())); }
  std::u16string PathOf(const std::u16string& name) const { return folder_ + u"\\" + name + u".jpg"; }

  std::u16string folder_;
  size_t log_mark_ = 0;
  static inline int counter_ = 0;
};

bool IsUpperHex32(const std::u16string& text) {
  if (text.size() != 32) return false;
  for (char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

TEST_F(ImageStore, SavesTheBytesUnderARandomNameAndLoadsThemBack) {
  // The length is given because the data holds a zero byte; built from the literal alone, the
  // string would end after three bytes.
  const std::string bytes("\xFF\xD8\xFF\x00\x01\x02jpeg", 10);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::u16string first = common::SaveMessageImage(data, bytes.size());
  const std::u16string second = common::SaveMessageImage(data, bytes.size());
  EXPECT_TRUE(IsUpperHex32(first)) << platform::Utf16ToUtf8(first);
  EXPECT_TRUE(IsUpperHex32(second));
  EXPECT_NE(first, second);  // names never follow the clock
  std::string stored;
  ASSERT_TRUE(platform::ReadWholeFile(PathOf(first), stored));
  EXPECT_EQ(stored, bytes);
  EXPECT_EQ(common::LoadImageBase64(first), platform::AsciiToUtf16(platform::Base64EncodeBytes(bytes)));
  EXPECT_EQ(common::CountImageFiles(folder_), 2);
  EXPECT_EQ(NewLog(), u"");
}

TEST_F(ImageStore, NamesThatCouldLeaveTheFolderAreAnsweredLikeMissingFiles) {
  // The file really exists one level up, so a name that slipped through the check would return its
  // contents in base64 and fail the test, instead of looking like a missing file.
  ASSERT_TRUE(platform::WriteWholeFile(folder_ + u"\\..\\outside.jpg", "secret"));
  ASSERT_TRUE(platform::WriteWholeFile(PathOf(u"ok_1"), "abc"));
  EXPECT_EQ(common::LoadImageBase64(u"ok_1"), u"YWJj");
  for (const std::u16string name : {u"", u"..\\outside", u"../outside", u"ok 1", u"ok_1.jpg", u"ok-1", u"Ёж"})
    EXPECT_EQ(common::LoadImageBase64(name), u"") << platform::Utf16ToUtf8(name);
  EXPECT_EQ(common::LoadImageBase64(u"NOSUCHIMAGE"), u"");
  EXPECT_EQ(NewLog(), u"");
}

TEST_F(ImageStore, AnEmptyFileIsALoggedReadError) {
  // The file can be found but has no bytes. Unlike a missing image, which is silent, this must
  // leave a warning.
  ASSERT_TRUE(platform::WriteWholeFile(PathOf(u"EMPTY"), ""));
  EXPECT_EQ(common::LoadImageBase64(u"EMPTY"), u"");
  EXPECT_NE(NewLog().find(u"[warn] [События] " + Failure(u"FileLoadError", u"FileReadError")), std::u16string::npos);
}

TEST_F(ImageStore, AFolderThatHasGoneIsMadeAgainAndOneThatCannotBeMadeFailsWithTheOpenError) {
  const uint8_t byte = 1;
  // Removed while the plug-in runs, or never made for a new setting: the save makes it, parents included.
  auto settings = core::CurrentSettings();
  // Two levels are missing here, so making just the last folder would not be enough.
  settings.local_folder = folder_ + u"\\later\\here";
  core::ReplaceSettings(settings);
  const std::u16string name = common::SaveMessageImage(&byte, 1);
  EXPECT_TRUE(IsUpperHex32(name));
  EXPECT_TRUE(platform::FileExists(folder_ + u"\\later\\here\\" + name + u".jpg"));
  EXPECT_EQ(NewLog(), u"");

  // A file stands where the folder should be.
  ASSERT_TRUE(platform::WriteWholeFile(folder_ + u"\\blocked", "x"));
  // The parent is a regular file, so no folder can be made below it; the save must answer an empty
  // name and log the open error.
  settings.local_folder = folder_ + u"\\blocked\\images";
  core::ReplaceSettings(settings);
  EXPECT_EQ(common::SaveMessageImage(&byte, 1), u"");
  const auto log = NewLog();
  EXPECT_NE(log.find(u"[warn] [События] " + Failure(u"FileSaveError", u"FileOpenWriteError")), std::u16string::npos)
      << platform::Utf16ToUtf8(log);
}

TEST_F(ImageStore, CountsOnlyLowerCaseJpgAndClearsThem) {
  for (const std::u16string name : {u"x.jpg", u"y.JPG", u"z.png", u"w.jpg"})
    ASSERT_TRUE(platform::WriteWholeFile(folder_ + u"\\" + name, "1"));
  // x.jpg and w.jpg count; y.JPG and z.png do not.
  EXPECT_EQ(common::CountImageFiles(folder_), 2);
  EXPECT_EQ(common::CountImageFiles(folder_ + u"\\nothing-here"), 0);
  // Takes no folder: it clears the one in the current settings, which SetUp pointed at folder_.
  common::ClearImageFolder();
  EXPECT_EQ(common::CountImageFiles(folder_), 0);
  EXPECT_TRUE(platform::FileExists(folder_ + u"\\z.png"));
}

TEST(Base64, PadsToMultiplesOfFour) {
  const uint8_t bytes[] = {'M', 'a', 'n', 0xFB, 0xFF, 0x00};
  EXPECT_EQ(common::Base64Encode(bytes, 1), u"TQ==");
  EXPECT_EQ(common::Base64Encode(bytes, 2), u"TWE=");
  EXPECT_EQ(common::Base64Encode(bytes, 3), u"TWFu");
  // The last three bytes, FB FF 00, split into the six-bit values 62, 63, 60 and 0, which are +,
  // /, 8 and A. This covers the two signs that differ between base64 alphabets.
  EXPECT_EQ(common::Base64Encode(bytes, 6), u"TWFu+/8A");
  EXPECT_EQ(common::Base64Encode(bytes, 0), u"");
}

}  // namespace

namespace {

// Each retry extends the previous candidate, not the base name, hence _2, _2_3 and _2_3_4.
TEST_F(ImageStore, TakenNamesGetRetrySuffixesUpToTheFourthCandidate) {
  const uint8_t byte = 7;
  const std::u16string base = u"0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(common::SaveMessageImageAs(base, &byte, 1), base);
  EXPECT_EQ(common::SaveMessageImageAs(base, &byte, 1), base + u"_2");
  EXPECT_EQ(common::SaveMessageImageAs(base, &byte, 1), base + u"_2_3");
  EXPECT_EQ(common::SaveMessageImageAs(base, &byte, 1), base + u"_2_3_4");
  EXPECT_EQ(NewLog(), u"");
  // All four candidates now exist, so the fifth save gives up without writing, and the count below
  // stays at 4.
  EXPECT_EQ(common::SaveMessageImageAs(base, &byte, 1), u"");
  EXPECT_NE(NewLog().find(u"[warn] [События] " + Failure(u"FileSaveError", u"UniqueNameError")), std::u16string::npos);
  EXPECT_EQ(common::CountImageFiles(folder_), 4);
  // The single byte 7 gives the six-bit values 1 and 48, which are B and w, plus two padding
  // signs.
  EXPECT_EQ(common::LoadImageBase64(base + u"_2_3"), u"Bw==");
}

}  // namespace
