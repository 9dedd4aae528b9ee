// The shared small operations: MD5, elapsed time, quoted lists, buffer heads, Format.
#include "common/Shared_operations.h"

#include <gtest/gtest.h>

#include "common/Product.h"
#include "common/Text_utils.h"

namespace {

// Checks small text and buffer helpers of the common namespace against fixed inputs and exact
// results. Most cases compare a returned string; DropBufferHead and TextToInt also write into a
// variable of the caller, so its content is checked beside the return value. The cases share no
// fixture or state and can run in any order.
TEST(Md5Hex, MatchesTheRfc1321TestSuiteInUpperCase) {
  const struct {
    std::u16string input;
    std::u16string digest;
  } cases[] = {
      {u"", u"D41D8CD98F00B204E9800998ECF8427E"},
      {u"a", u"0CC175B9C0F1B6A831C399E269772661"},
      {u"abc", u"900150983CD24FB0D6963F7D28E17F72"},
      {u"message digest", u"F96B697D7CB7938D525A2F31AAF161D0"},
      {u"abcdefghijklmnopqrstuvwxyz", u"C3FCD3D76192E4007DFB496CCA67E13B"},
      {u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", u"D174AB98D277D9F5A5611C2C9F419D9F"},
      {u"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       u"57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::Md5Hex(c.input), c.digest);
}

TEST(Md5Hex, CountsEveryNonAsciiCharacterAsAQuestionMark) {
  // Six Cyrillic letters hash like six question marks, so different words of equal length share a
  // digest; the next check shows that the length still counts.
  EXPECT_EQ(common::Md5Hex(u"Привет, world"), common::Md5Hex(u"??????, world"));
  EXPECT_NE(common::Md5Hex(u"Привет"), common::Md5Hex(u"Привет!"));
}

TEST(ElapsedTimeText, WritesHoursPastADayAndPadsToTwoDigits) {
  EXPECT_EQ(common::ElapsedTimeTextAt(1000, 1000), u"00:00:00");
  // 90061 seconds are 25 * 3600 + 61, so the hours run on to 25 instead of wrapping after a day.
  EXPECT_EQ(common::ElapsedTimeTextAt(1000, 1000 + 90061), u"25:01:01");
  EXPECT_EQ(common::ElapsedTimeTextAt(0, 100 * 3600 + 59), u"100:00:59");
}

TEST(JoinQuoted, QuotesEachElementWithoutBlanks) {
  EXPECT_EQ(common::JoinQuoted({}), u"");
  EXPECT_EQ(common::JoinQuoted({u"x"}), u"\"x\"");
  EXPECT_EQ(common::JoinQuoted({u"a", u"b"}), u"\"a\",\"b\"");
}

TEST(DropBufferHead, KeepsTheTailOrLeavesTheBufferWhenNothingRemains) {
  std::string buffer = "headtail";
  EXPECT_EQ(common::DropBufferHead(buffer, 8, 4), 4);
  EXPECT_EQ(buffer, "tail");
  EXPECT_EQ(common::DropBufferHead(buffer, 4, 4), 0);
  EXPECT_EQ(buffer, "tail");  // the old block stays as it was
  // The result is size minus head, here 4 - 6 = -2; at zero or below there is no tail to move.
  EXPECT_EQ(common::DropBufferHead(buffer, 4, 6), -2);
  EXPECT_EQ(buffer, "tail");
}

TEST(FormatText, FillsEachPlaceholderInOrder) {
  EXPECT_EQ(common::FormatText(u"a %s b %s c", {u"1", u"2"}), u"a 1 b 2 c");
  EXPECT_EQ(common::FormatText(u"100%% %s", {u"done"}), u"100% done");
  // A placeholder without an argument becomes empty text.
  EXPECT_EQ(common::FormatText(u"%s and %s", {u"only"}), u"only and ");
}

TEST(TextToInt, AcceptsOnlyWholeDecimalNumbers) {
  int64_t v = 0;
  EXPECT_TRUE(common::TextToInt(u"-42", v));
  EXPECT_EQ(v, -42);
  // The last entry holds digits only but exceeds the int64_t range: overflow is refused like
  // malformed text.
  for (const char16_t* bad : {u"", u"-", u"abc", u"1a", u" 1", u"99999999999999999999"})
    EXPECT_FALSE(common::TextToInt(bad, v)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
}

}  // namespace

TEST(ProgramTitle, UsesTheProductVersionWhenNoneIsGiven) {
  EXPECT_EQ(common::ProgramTitle(), u"CommFort Murmurel 2.00");
  EXPECT_EQ(common::ProgramTitle(u"2.10"), u"CommFort Murmurel 2.10");
}
