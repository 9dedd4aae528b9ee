// The version answer and the texts that become part of an address or a file name.
#include "update/Version_answer.h"

#include <gtest/gtest.h>

#include "platform/Crypto.h"
#include "platform/Text.h"

namespace {

using update::VersionAnswer;

std::string U8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}

TEST(VersionAnswer, RequestsGoToTheRootWithTheBaseQuery) {
  EXPECT_EQ(U8(update::BaseQuery()), "?target=cf_murmurel&version=2.00&download=cf_murmurel_");
  EXPECT_EQ(U8(update::VersionRequestUrl(u"https://updates.example.org/")),
            "https://updates.example.org/?target=cf_murmurel&version=2.00&download=cf_murmurel_current_version");
  // An address without a path gets the slash added, while the folder in the next case, "/u/", is
  // kept.
  EXPECT_EQ(U8(update::VersionRequestUrl(u"http://h:8080")),
            "http://h:8080/?target=cf_murmurel&version=2.00&download=cf_murmurel_current_version");
  EXPECT_EQ(U8(update::FileRequestUrl(u"http://h/u/", u"2_01")),
            "http://h/u/?target=cf_murmurel&version=2.00&download=cf_murmurel_2_01");
  EXPECT_EQ(U8(update::SignatureRequestUrl(u"http://h/", u"2_01")),
            "http://h/?target=cf_murmurel&version=2.00&download=cf_murmurel_2_01.sig");
}

TEST(VersionAnswer, OnlyHttpAndHttpsAddressesAreAsked) {
  for (const char16_t* good : {u"http://h/", u"HTTPS://updates.example.org/", u"http://127.0.0.1:81"})
    EXPECT_TRUE(update::IsUpdateServerUrl(good)) << U8(good);
  for (const char16_t* bad : {u"", u"http://", u"ftp://h/", u"file:///c:/x", u"h/", u"https:///x", u"javascript:x"})
    EXPECT_FALSE(update::IsUpdateServerUrl(bad)) << U8(bad);
}

TEST(VersionAnswer, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(U8(update::PercentEncode(u"2_01-a.b~Z9")), "2_01-a.b~Z9");
  // The dots pass through because they are unreserved, so encoding alone does not remove "..".
  // That is left to IsValidFilePart.
  EXPECT_EQ(U8(update::PercentEncode(u"a b&c=d/..\\%")), "a%20b%26c%3Dd%2F..%5C%25");
  // Characters outside ASCII are encoded byte by byte from their UTF-8 form, here D1 8F, with
  // upper-case hex digits.
  EXPECT_EQ(U8(update::PercentEncode(u"я")), "%D1%8F");
}

TEST(VersionAnswer, AFilePartIsAPlainName) {
  for (const char16_t* good : {u"2_01", u"2.01-beta", u"A", u"x.y_z-1"}) EXPECT_TRUE(update::IsValidFilePart(good));
  // Single dots are allowed inside a name, but two in a row are refused wherever they stand, as in
  // "a..b". Separators, colons, blanks, percent signs and letters outside ASCII are refused too,
  // because the part becomes a piece of a file name.
  for (const char16_t* bad :
       {u"", u"..", u"..\\evil", u"../x", u"a..b", u"a/b", u"a\\b", u"c:x", u"a b", u"я", u"a%2F", u"a\tb"})
    EXPECT_FALSE(update::IsValidFilePart(bad)) << U8(bad);
  // The longest accepted part has 64 characters.
  EXPECT_FALSE(update::IsValidFilePart(std::u16string(65, u'a')));
  EXPECT_TRUE(update::IsValidFilePart(std::u16string(64, u'a')));
}

TEST(VersionAnswer, VersionNumbersCompareGroupByGroup) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int order;
  };
  // Groups compare as numbers, not as text: 2.10 is above 2.9 because 10 is greater than 9.
  // Missing groups count as zero, so "2" equals "2.00", while "2.0.1" is above "2.00" because its
  // third group is 1 against 0.
  for (const Case& c :
       {Case{u"2.01", u"2.00", 1}, Case{u"2.00", u"2.00", 0}, Case{u"1.99", u"2.00", -1}, Case{u"2.10", u"2.9", 1},
        Case{u"2", u"2.00", 0}, Case{u"2.0.1", u"2.00", 1}, Case{u"10.0", u"9.99", 1}}) {
    const auto a = update::ParseVersionNumber(c.a);
    const auto b = update::ParseVersionNumber(c.b);
    ASSERT_TRUE(a && b) << U8(c.a) << " " << U8(c.b);
    EXPECT_EQ(update::CompareVersionNumbers(*a, *b), c.order) << U8(c.a) << " vs " << U8(c.b);
  }
  // Empty groups, letters and trailing blanks are refused. So are a group of ten digits and a
  // number of nine groups, which bounds what the parser has to hold.
  for (const char16_t* bad : {u"", u"2.", u".2", u"2..0", u"v2", u"2.0a", u"2.0 ", u"1234567890", u"1.2.3.4.5.6.7.8.9"})
    EXPECT_FALSE(update::ParseVersionNumber(bad)) << U8(bad);
}

TEST(VersionAnswer, LinesEndWithLfCrLfOrCr) {
  using Lines = std::vector<std::u16string>;
  // CR LF counts as one line end, and a last line without an end is still a line.
  EXPECT_EQ(update::SplitAnswerLines("2.01\r\n2_01\r\na\rb\nc"), (Lines{u"2.01", u"2_01", u"a", u"b", u"c"}));
  // The UTF-8 byte order mark is dropped, or the version in the first line would not parse. A line
  // end closes a line and does not open another, so two line feeds give two lines, not three.
  EXPECT_EQ(update::SplitAnswerLines("\xEF\xBB\xBF"
                                     "2.01\n\n"),
            (Lines{u"2.01", u""}));
  EXPECT_EQ(update::SplitAnswerLines("x\n\xD0\xAF"), (Lines{u"x", u"Я"}));
  EXPECT_TRUE(update::SplitAnswerLines("").empty());
}

TEST(VersionAnswer, OnlyANewerVersionWithAPlainFilePartIsOffered) {
  struct Case {
    const char* body;
    VersionAnswer::Kind kind;
  };
  // The version decides first: an empty, equal or lower one means the latest is installed. The
  // file part matters once the version is newer, and then a missing second line is refused just
  // like one with a separator. A first line that is not a number is refused even with a good file
  // part.
  for (const Case& c :
       {Case{"2.00\n2_00\n", VersionAnswer::kLatestInstalled}, Case{"1.99\n1_99\n", VersionAnswer::kLatestInstalled},
        Case{"\n2_01\n", VersionAnswer::kLatestInstalled}, Case{"", VersionAnswer::kLatestInstalled},
        Case{"2.01\n2_01", VersionAnswer::kNewVersion}, Case{"2.01\n..\\evil\n", VersionAnswer::kRefused},
        Case{"2.01\n", VersionAnswer::kRefused}, Case{"2.01\nx/y\n", VersionAnswer::kRefused},
        Case{"<html>\n2_01\n", VersionAnswer::kRefused}}) {
    const VersionAnswer answer = update::ReadVersionAnswer(c.body, u"2.00");
    EXPECT_EQ(answer.kind, c.kind) << c.body;
    // The refusal text is filled exactly when the answer is refused, so it can be shown without
    // testing the kind again.
    EXPECT_EQ(answer.refusal.empty(), c.kind != VersionAnswer::kRefused) << c.body;
  }
  const VersionAnswer answer = update::ReadVersionAnswer("2.01\r\n2_01\r\nfirst\r\n\r\nthird", u"2.00");
  EXPECT_EQ(answer.latest_version, u"2.01");
  EXPECT_EQ(answer.file_part, u"2_01");
  // The changes start at the third line, and the blank line between them is kept as an empty
  // entry.
  EXPECT_EQ(answer.changes, (std::vector<std::u16string>{u"first", u"", u"third"}));
  // A refusal quotes the server's text, cut short.
  const VersionAnswer long_line = update::ReadVersionAnswer(std::string(5000, 'x') + "\n", u"2.00");
  EXPECT_EQ(long_line.kind, VersionAnswer::kRefused);
  // The line has 5000 characters, and it ends up in a log record and a box, so the message must
  // stay short whatever the server sends.
  EXPECT_LT(long_line.refusal.size(), 200u);
}

TEST(VersionAnswer, ThePublicKeyIsReadFromBase64OrPem) {
  const std::u16string base64 =
      u"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/0F9ej6bMCmmYLWPcC+5bx8gWngLcWXWqjBrFJPx8CcN0fOjO1YdImtVjMl0xQHtn31l/"
      u"oQBR16W/X39WcR3aA==";
  const auto plain = update::PublicKeyFromText(base64);
  ASSERT_TRUE(plain);
  // 91 bytes is the length of an uncompressed P-256 key in its DER SubjectPublicKeyInfo form.
  EXPECT_EQ(plain->size(), 91u);
  EXPECT_TRUE(platform::IsEcdsaP256PublicKey(*plain));
  // The settings text may hold the PEM on one line, so blanks after the header and before the
  // footer, and a line break inside the Base64, must not change the decoded key.
  const auto pem = update::PublicKeyFromText(u"-----BEGIN PUBLIC KEY----- " + base64.substr(0, 64) + u"\r\n" +
                                             base64.substr(64) + u" -----END PUBLIC KEY-----");
  ASSERT_TRUE(pem);
  EXPECT_EQ(*pem, *plain);
  for (const char16_t* bad : {u"", u"   ", u"-----BEGIN PUBLIC KEY", u"not base64!", u"QUJD\u044f"})
    EXPECT_FALSE(update::PublicKeyFromText(bad)) << U8(bad);
  // Base64 that is not a P-256 key is read but refused by the key check.
  const auto other = update::PublicKeyFromText(u"QUJDRA==");
  ASSERT_TRUE(other);
  EXPECT_FALSE(platform::IsEcdsaP256PublicKey(*other));
}

}  // namespace
