// Text conversions, base64 and INI files of the platform layer.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Protect.h"
#include "platform/Random.h"

namespace {

// Calls the platform's text helpers directly and compares what they return with literal bytes or
// text, so most conversions are pinned by known values as well as by a round trip. Bad UTF-8 is
// reported through a flag beside text that is still returned, while base64, INI reads and secrets
// answer with no value. The INI tests need a disk, so their fixture makes a new folder before each
// test and removes it afterwards.
TEST(Utf8, RoundTripsEveryPlaneAndFlagsInvalidInput) {
  const std::u16string text = u"a\u00e9\u0416\u20ac\U0001F600";
  bool valid = false;
  EXPECT_EQ(platform::Utf8ToUtf16(platform::Utf16ToUtf8(text), &valid), text);
  EXPECT_TRUE(valid);
  // In order: an overlong form of "/", an encoded surrogate (U+D800), a value just past the last
  // code point (U+110000), a three-byte sequence cut after two bytes, and a byte that cannot occur
  // in UTF-8.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(platform::IsValidUtf8(bad)) << bad;
    platform::Utf8ToUtf16(bad, &valid);
    EXPECT_FALSE(valid);
  }
}

TEST(Utf8, EncodesEachLengthAndReplacesLoneSurrogates) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"plain ascii", "plain ascii"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u0416x", "\xD0\x96x"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F600!", "\xF0\x9F\x98\x80!"},
      {std::u16string(1, char16_t(0xD83D)) + u"a",
       "\xEF\xBF\xBD"
       "a"},                                                          // high surrogate without its pair
      {u"a" + std::u16string(1, char16_t(0xDE00)), "a\xEF\xBF\xBD"},  // low surrogate alone
      {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},          // high surrogate at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Utf16ToUtf8(c.text), c.bytes) << c.bytes;
    bool valid = false;
    // The length must agree with the real conversion and counts UTF-16 units: the emoji with "!"
    // is five bytes but three units, two of them a surrogate pair.
    EXPECT_EQ(platform::Utf16LengthOfUtf8(c.bytes, &valid), platform::Utf8ToUtf16(c.bytes).size()) << c.bytes;
    // Holds for the lone surrogates too, because the replacement character written for them is
    // itself well-formed UTF-8.
    EXPECT_TRUE(valid);
  }
  // Bad input: each bad byte or cut-off sequence reads as one replacement character.
  bool valid = true;
  // The literal is split because a hex escape takes in every hex digit after it, so "\x82b" would
  // be read as one escape. The "b" after the cut-off sequence must survive.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xE2\x82"
                                  "b\xFF",
                                  &valid),
            u"a\uFFFDb\uFFFD");
  EXPECT_FALSE(valid);
  EXPECT_EQ(platform::Utf16LengthOfUtf8("a\xE2\x82"
                                        "b\xFF",
                                        &valid),
            4u);
  EXPECT_FALSE(valid);
}

TEST(Base64, EncodesAndRejectsMalformedText) {
  EXPECT_EQ(platform::Base64EncodeBytes(""), "");
  EXPECT_EQ(platform::Base64EncodeBytes("f"), "Zg==");
  EXPECT_EQ(platform::Base64EncodeBytes("foob"), "Zm9vYg==");
  EXPECT_EQ(platform::Base64EncodeBytes("foobar"), "Zm9vYmFy");
  EXPECT_EQ(platform::Base64DecodeBytes("Zm9vYg==").value(), "foob");
  // A length that is not a multiple of four, a character outside the alphabet, three padding
  // signs, and data after the padding.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg==Zg=="}) EXPECT_FALSE(platform::Base64DecodeBytes(bad)) << bad;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random name keeps test runs that go on at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("murmurel-test-" + platform::Utf16ToAscii(platform::SecureRandomHex128()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::u16string Path(const std::string& name) const { return platform::Utf8ToUtf16((folder_ / name).string()); }
  std::filesystem::path folder_;
};

using IniFile = TempFolder;

TEST_F(IniFile, WritesKeysIntoTheirSectionsAndReadsThemIgnoringCase) {
  const auto path = Path("settings.ini");
  // The file does not exist yet: reading gives no value instead of failing.
  EXPECT_FALSE(platform::ReadIniValue(path, u"A", u"k"));
  ASSERT_TRUE(platform::WriteIniValue(path, u"Additional Properties", u"FileLogging", u"0"));
  ASSERT_TRUE(platform::WriteIniValue(path, u"Images", u"LocalFolder", u"C:\\Картинки"));
  ASSERT_TRUE(platform::WriteIniValue(path, u"Additional Properties", u"AutoStart", u"1"));
  // Writing the same key again replaces its value, so the read below must find 1 and not the
  // earlier 0.
  ASSERT_TRUE(platform::WriteIniValue(path, u"Additional Properties", u"FileLogging", u"1"));
  EXPECT_EQ(platform::ReadIniValue(path, u"additional properties", u"filelogging").value(), u"1");
  EXPECT_EQ(platform::ReadIniValue(path, u"Additional Properties", u"AutoStart").value(), u"1");
  EXPECT_EQ(platform::ReadIniValue(path, u"Images", u"LocalFolder").value(), u"C:\\Картинки");
  EXPECT_FALSE(platform::ReadIniValue(path, u"Images", u"AutoStart"));
}

TEST_F(IniFile, ReadsAFileWrittenTheWindowsWay) {
  const auto path = Path("win.ini");
  // CR LF lines, blanks around the equals sign, Windows-1251 bytes for the Cyrillic value.
  ASSERT_TRUE(platform::WriteWholeFile(path,
                                       "[Images]\r\nLocalFolder = D:\\x\r\n[Additional Properties]\r\n"
                                       "Language=ru\r\n"));
  // Neither the blank after the equals sign nor the CR may end up in the value.
  EXPECT_EQ(platform::ReadIniValue(path, u"Images", u"LocalFolder").value(), u"D:\\x");
  EXPECT_EQ(platform::ReadIniValue(path, u"Additional Properties", u"Language").value(), u"ru");
}

TEST(Protect, RoundTripsAndNeverShowsTheSecret) {
  const std::u16string secret = u"s3cret-пароль";
  const auto stored = platform::ProtectSecret(secret);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find(u"s3cret"), std::u16string::npos);
  EXPECT_EQ(platform::UnprotectSecret(*stored).value(), secret);
  // Text that ProtectSecret did not produce gives no value; it is not handed back as if it were
  // the secret.
  EXPECT_FALSE(platform::UnprotectSecret(u"plain text"));
}

TEST(Random, HexIdsAre32UpperCaseDigitsAndDiffer) {
  const auto a = platform::SecureRandomHex128();
  const auto b = platform::SecureRandomHex128();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  for (char16_t c : a) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
}

}  // namespace
