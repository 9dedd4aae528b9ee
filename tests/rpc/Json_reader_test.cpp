// The request reader: its narrow grammar, every refusal it makes, body decoding and object cutting.
#include "rpc/Json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Rpc_test_util.h"

namespace rpc {
namespace {

using rpc_test::U8;

// The code and text that a refused case must carry. Accepted cases leave it as {}, a zero code and
// an empty text, which the tests then never compare.
struct Refusal {
  int32_t code;
  std::u16string data;
};

// Adds the closing quote itself, so neither argument may bring one.
std::u16string Wrapped(std::u16string_view prefix, std::u16string_view text) {
  return std::u16string(prefix) + std::u16string(text) + u"'";
}

// ---- ParseObjectMembers: accepted texts and every reader refusal ----

struct MembersCase {
  const char* what;
  std::u16string object_text;
  std::optional<MapList> members;  // expected map, or nothing when a refusal is expected
  // Compared only when members holds nothing.
  Refusal refusal;
};

// The expected texts are joined from the reader's own constants. Rewording a constant keeps the
// tests passing, while choosing a different reason for a refusal fails them.
const Refusal kLiteralRefusal{-32700, Wrapped(kLiteralPrefix, kLiteralTooLongText)};
const Refusal kStringRefusal{-32700, Wrapped(kStringPrefix, kStringTooLongText)};
const Refusal kColonRefusal{-32700, Wrapped(kMemberValuePrefix, kNoColonText)};
const Refusal kBlanksRefusal{-32700, Wrapped(kMemberValuePrefix, kTooManyBlanksText)};
const Refusal kUnbalancedRefusal{-32700, Wrapped(kStructurePrefix, kUnbalancedText)};

// Pins where the reader is loose as well as where it is strict. A structure counts only its own
// kind of bracket: in {"b":[} the brace opens at depth 1 and closes at 0, and the lone square
// bracket is ignored. An array is not refused as such: [1,2] gives an empty map, but ["x","y"] is
// refused because a comma follows "x" where a colon is required.
std::vector<MembersCase> MembersCases() {
  // The longest literal the reader accepts. Appending one more digit makes 11 characters and gives
  // the refusal, which is also the answer to a short literal such as 12 with nothing after it.
  const std::u16string ten_digits = u"1234567890";
  return {
      {"first member of a name wins", u"{\"a\":1,\"a\":2}", MapList{{u"a", u"1"}}, {}},
      {"one blank before the colon", u"{\"a\" :1}", MapList{{u"a", u"1"}}, {}},
      {"one blank after the colon", u"{\"a\": 1}", MapList{{u"a", u"1"}}, {}},
      {"one of each whitespace kind around the colon",
       u"{\"a\"\t:\n1,\"b\"\r: 2}",
       MapList{{u"a", u"1"}, {u"b", u"2"}},
       {}},
      {"two blanks before the colon", u"{\"a\"  :1}", std::nullopt, kColonRefusal},
      {"two blanks after the colon", u"{\"a\":  1}", std::nullopt, kBlanksRefusal},
      {"a no-break space is not whitespace", u"{\"a\"\u00A0:1}", std::nullopt, kColonRefusal},
      {"no colon at all", u"{\"a\" 1}", std::nullopt, kColonRefusal},
      {"missing comma is not noticed", u"{\"a\":1 \"b\":2}", MapList{{u"a", u"1"}, {u"b", u"2"}}, {}},
      {"escapes are kept as written", u"{\"s\":\"x\\\"y\\n\"}", MapList{{u"s", u"x\\\"y\\n"}}, {}},
      {"strings, literals and structures",
       u"{\"s\":\"t\",\"n\":null,\"o\":{\"k\":[1]},\"l\":[true]}",
       MapList{{u"s", u"t"}, {u"n", u"null"}, {u"o", u"{\"k\":[1]}"}, {u"l", u"[true]"}},
       {}},
      {"a literal of 10 characters", u"{\"n\":" + ten_digits + u"}", MapList{{u"n", ten_digits}}, {}},
      {"a literal of 11 characters", u"{\"n\":" + ten_digits + u"1}", std::nullopt, kLiteralRefusal},
      {"a literal that runs to the end", u"{\"n\":12", std::nullopt, kLiteralRefusal},
      {"a closing square bracket does not end a literal", u"{\"n\":1]}", MapList{{u"n", u"1]"}}, {}},
      {"an empty literal", u"{\"n\":,\"m\":1}", MapList{{u"n", u""}, {u"m", u"1"}}, {}},
      {"a bracket inside a string is not counted",
       u"{\"a\":[1,{\"b\":\"]\"}]}",
       MapList{{u"a", u"[1,{\"b\":\"]\"}]"}},
       {}},
      {"an escaped quote does not end a string in a structure",
       u"{\"a\":[\"\\\"]\"]}",
       MapList{{u"a", u"[\"\\\"]\"]"}},
       {}},
      {"only the structure's own pair is counted", u"{\"a\":{\"b\":[}}", MapList{{u"a", u"{\"b\":[}"}}, {}},
      {"an unbalanced array", u"{\"a\":[1,2}", std::nullopt, kUnbalancedRefusal},
      {"an unclosed string", u"{\"a\":\"abc", std::nullopt, kStringRefusal},
      {"nothing after the closing quote", u"{\"a\":\"abc\"", std::nullopt, kStringRefusal},
      {"an object without members", u"{ }", MapList{}, {}},
      {"an array of numbers", u"[1,2]", MapList{}, {}},
      {"an array of strings", u"[\"x\",\"y\"]", std::nullopt, kColonRefusal},
      {"the text ends after the colon",
       u"{\"a\":",
       std::nullopt,
       {-32700, Wrapped(kMemberValuePrefix, kEndOfTextText)}},
      {"the text ends after an opening bracket",
       u"{\"a\":[",
       std::nullopt,
       {-32700, Wrapped(kStructurePrefix, kEndOfTextText)}},
      {"the text ends after a backslash in a string",
       u"{\"a\":\"x\\",
       std::nullopt,
       {-32700, Wrapped(kStringPrefix, kEndOfTextText)}},
      {"the text ends after a backslash in a structure",
       u"{\"a\":[\"\\",
       std::nullopt,
       {-32700, Wrapped(kStructurePrefix, kEndOfTextText)}},
  };
}

TEST(JsonReader, ParseObjectMembersAcceptsAndRefusesAsTheGrammarSays) {
  for (const MembersCase& c : MembersCases()) {
    // Adds the case's description to a failure message, since all the cases share the same
    // assertions.
    SCOPED_TRACE(c.what);
    try {
      const MapList map = ParseObjectMembers(c.object_text);
      // An ASSERT returns from the whole test, so a case with the wrong outcome also stops the
      // cases after it. It must come before the dereference of members below.
      ASSERT_TRUE(c.members.has_value()) << "accepted: " << U8(c.object_text);
      EXPECT_EQ(map, *c.members);
    } catch (const JSONERROR& e) {
      ASSERT_FALSE(c.members.has_value()) << "refused with " << U8(e.data);
      EXPECT_EQ(e.code, c.refusal.code);
      EXPECT_EQ(U8(e.data), U8(c.refusal.data));
      // The refusals in this table all carry the id 0, as text.
      EXPECT_EQ(e.id, u"0");
    }
  }
}

// The limit counts rounds of the reading loop, not characters. A plain character, an escape pair
// and the closing quote take one round each.
TEST(JsonReader, StringsTakeAtMost41000Rounds) {
  // 40999 characters and the closing quote: 41000 rounds.
  const std::u16string longest(40999, u'x');
  const MapList map = ParseObjectMembers(u"{\"s\":\"" + longest + u"\"}");
  EXPECT_EQ(GetMapValue(map, u"s"), longest);

  // An escape pair is one round: 40999 pairs and the closing quote also pass.
  std::u16string escapes;
  // The text is 81998 characters long, yet takes only 40999 rounds before the closing quote.
  for (int i = 0; i < 40999; ++i) escapes += u"\\n";
  EXPECT_EQ(GetMapValue(ParseObjectMembers(u"{\"s\":\"" + escapes + u"\"}"), u"s"), escapes);

  // One round more fails, although the string is closed.
  try {
    // 40999 characters, one more x and the closing quote make 41001 rounds.
    ParseObjectMembers(u"{\"s\":\"" + longest + u"x\"}");
    FAIL() << "a string of 41001 rounds was accepted";
  } catch (const JSONERROR& e) {
    EXPECT_EQ(e.code, -32700);
    EXPECT_EQ(e.data, kStringRefusal.data);
  }
}

// Each reader takes the view by reference and moves its start past what it read, so the next
// reader can go on from there. These checks fix exactly where each one stops.
TEST(JsonReader, ReadersConsumeWhatTheyRead) {
  std::u16string_view text = u"\"ab\\\"c\":rest";
  // Reading starts at the opening quote. The result drops the outer quotes but keeps the escape
  // undecoded, and the closing quote is consumed too.
  EXPECT_EQ(ReadStringValue(text), u"ab\\\"c");
  EXPECT_EQ(text, u":rest");

  text = u" : x";
  // Consumes the colon and the single blank allowed on either side of it.
  SkipToMemberValue(text);
  EXPECT_EQ(text, u"x");

  text = u"true}";
  EXPECT_EQ(ReadLiteralValue(text), u"true");
  // The character that ends a literal is left in the view.
  EXPECT_EQ(text, u"}");

  text = u"[1,[2],\"]\"],{}";
  // The depth goes 1, 2, 1 over the nested array, the bracket inside the string is skipped, and
  // the last bracket brings it to 0.
  EXPECT_EQ(ReadStructureText(text), u"[1,[2],\"]\"]");
  EXPECT_EQ(text, u",{}");
}

// ---- Preparing the request text ----

struct PrepareCase {
  const char* what;
  std::string body;
  bool url_decode;
  std::optional<std::u16string> text;  // expected prepared text, or nothing for a refusal
  // Expected only of accepted bodies; refused cases fill it with false.
  bool batch;
  std::u16string refusal;  // data of the -32600 refusal
};

// One fitting end is enough for the shape check: a leading or a trailing blank passes, both
// together do not. So x] gets past it and is refused later for holding no object. Malformed
// escapes lose the part that fitted: %zz leaves zz, %4y leaves y, %u12G leaves G and a final %
// leaves nothing. ANSI expectations are computed with FromAnsi, so they do not depend on one code
// page.
std::vector<PrepareCase> PrepareCases() {
  return {
      {"an empty body", "", false, std::nullopt, false, kEncodingErrorText},
      {"a body that decodes to nothing", "%", true, std::nullopt, false, kEncodingErrorText},
      {"a single object", "{\"a\":1}", false, u"{\"a\":1}", false, {}},
      {"a batch", "[{\"a\":1}]", false, u"[{\"a\":1}]", true, {}},
      {"text before the object", "req={\"x\":1}", false, u"req={\"x\":1}", false, {}},
      {"a leading blank", " {\"a\":1}", false, u" {\"a\":1}", false, {}},
      {"a trailing blank", "{\"a\":1} ", false, u"{\"a\":1} ", false, {}},
      {"blanks at both ends", " {\"a\":1} ", false, std::nullopt, false, kShapeErrorText},
      {"not JSON at all", "hello", false, std::nullopt, false, kShapeErrorText},
      {"ends with a square bracket but holds no object", "x]", false, std::nullopt, false, kNoObjectErrorText},
      {"an array without objects", "[1,2]", false, std::nullopt, false, kNoObjectErrorText},
      {"percent-encoded object", "%7B%22a%22%3A1%7D", true, u"{\"a\":1}", false, {}},
      {"percent-encoded UTF-8", "{\"a\":\"%D0%B0\"}", true, u"{\"a\":\"\u0430\"}", false, {}},
      {"a plus sign stays", "{\"a\":\"a+b\"}", true, u"{\"a\":\"a+b\"}", false, {}},
      {"a %u escape", "{\"a\":\"%u0430\"}", true, u"{\"a\":\"\u0430\"}", false, {}},
      {"a %u surrogate pair", "{\"a\":\"%uD83D%uDE00\"}", true, u"{\"a\":\"\U0001F600\"}", false, {}},
      {"a lone %u surrogate", "{\"a\":\"%uD83Dx\"}", true, u"{\"a\":\"\uFFFDx\"}", false, {}},
      {"unencoded UTF-8 survives URL-decoding", "{\"a\":\"\xD0\xB0\"}", true, u"{\"a\":\"\u0430\"}", false, {}},
      {"percent-encoded ANSI byte",
       "{\"a\":\"%E0\"}",
       true,
       u"{\"a\":\"" + platform::FromAnsi("\xE0") + u"\"}",
       false,
       {}},
      {"malformed escapes give nothing for what fitted",
       "{\"a\":\"%zz%4y%u12G\"}%",
       true,
       u"{\"a\":\"zzyG\"}",
       false,
       {}},
      {"raw TCP: UTF-8", "{\"a\":\"\xD0\xB0\"}", false, u"{\"a\":\"\u0430\"}", false, {}},
      {"raw TCP: ANSI when not UTF-8",
       "{\"a\":\"\xE0\xE1\"}",
       false,
       u"{\"a\":\"" + platform::FromAnsi("\xE0\xE1") + u"\"}",
       false,
       {}},
      {"raw TCP: no percent-decoding", "{\"a\":\"%41\"}", false, u"{\"a\":\"%41\"}", false, {}},
  };
}

TEST(JsonReader, PrepareRequestTextDecodesAndChecksTheShape) {
  for (const PrepareCase& c : PrepareCases()) {
    SCOPED_TRACE(c.what);
    try {
      const PreparedRequest prepared = PrepareRequestText(c.body, c.url_decode);
      ASSERT_TRUE(c.text.has_value()) << "accepted as " << U8(prepared.text);
      EXPECT_EQ(U8(prepared.text), U8(*c.text));
      EXPECT_EQ(prepared.batch, c.batch);
    } catch (const JSONERROR& e) {
      ASSERT_FALSE(c.text.has_value()) << "refused with " << U8(e.data);
      // Refusals at this stage use -32600, unlike the -32700 of the member and string readers.
      EXPECT_EQ(e.code, -32600);
      EXPECT_EQ(U8(e.data), U8(c.refusal));
      EXPECT_EQ(e.id, u"0");
    }
  }
}

// ---- Cutting objects ----

std::vector<std::u16string> CutAll(std::u16string_view text, bool batch) {
  // The view is this function's own copy, so cutting does not move the caller's. A JSONERROR
  // passes straight through, and the objects cut so far are lost with it.
  std::vector<std::u16string> objects;
  while (auto object = CutNextObjectText(text, batch)) objects.push_back(*object);
  return objects;
}

TEST(JsonReader, CutsBatchObjectsOneByOne) {
  EXPECT_EQ(CutAll(u"[{\"a\":1},{\"b\":2}]", true), (std::vector<std::u16string>{u"{\"a\":1}", u"{\"b\":2}"}));
  // The missing closing bracket of the batch is never noticed.
  EXPECT_EQ(CutAll(u"[{\"a\":1}", true), (std::vector<std::u16string>{u"{\"a\":1}"}));
  // Braces inside strings do not end an object.
  EXPECT_EQ(CutAll(u"[{\"a\":\"}\"} , {\"b\":\"{\"}]", true),
            (std::vector<std::u16string>{u"{\"a\":\"}\"}", u"{\"b\":\"{\"}"}));
}

// Without the batch flag, cutting starts at the first opening brace, which drops req=, and does
// not look for the matching closing one.
TEST(JsonReader, ASingleRequestIsOneObjectToTheEnd) {
  const std::vector<std::u16string> objects = CutAll(u"req={\"a\":1} {\"b\":2}", false);
  // Must be an ASSERT, because objects[0] is read next.
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0], u"{\"a\":1} {\"b\":2}");
  // Members after the first closing brace are read into the same map.
  EXPECT_EQ(ParseObjectMembers(objects[0]), (MapList{{u"a", u"1"}, {u"b", u"2"}}));
}

TEST(JsonReader, AnUnbalancedBatchObjectIsRefusedAndEndsTheCutting) {
  // The second object opens two braces and closes one, so the text ends at depth 1.
  std::u16string_view text = u"[{\"a\":1},{\"b\":{}";
  // This cut must succeed first, to leave the view at the unbalanced object.
  ASSERT_TRUE(CutNextObjectText(text, true).has_value());
  try {
    CutNextObjectText(text, true);
    FAIL() << "an unbalanced object was cut";
  } catch (const JSONERROR& e) {
    EXPECT_EQ(e.code, -32700);
    EXPECT_EQ(e.data, kUnbalancedRefusal.data);
  }
  // The refusal has used up the text. A caller that catches the error and goes on cutting
  // therefore stops, instead of meeting the same object again.
  EXPECT_FALSE(CutNextObjectText(text, true).has_value());
}

// ---- Escapes of parameter values ----

TEST(JsonReader, DecodesJsonEscapes) {
  struct Case {
    std::u16string raw;
    // Nothing when the decoder must report failure.
    std::optional<std::u16string> decoded;
  };
  // Surrogates and broken escapes are treated differently. D83D and DE00 combine to 1F600, and a
  // lone half becomes FFFD with decoding still successful, whereas an unknown letter, too few hex
  // digits or a final backslash make it fail.
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"He said \\\"hi\\\"", u"He said \"hi\""},
      {u"\\\\ \\/ \\b\\f\\n\\r\\t", u"\\ / \b\f\n\r\t"},
      {u"\\u0430\\u0431", u"\u0430\u0431"},
      {u"\\uD83D\\uDE00", u"\U0001F600"},
      {u"\\uD83Dx", u"\uFFFDx"},
      {u"\\uDE00", u"\uFFFD"},
      {u"\\x", std::nullopt},
      {u"\\u12", std::nullopt},
      {u"\\u12G4", std::nullopt},
      {u"end\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.raw));
    std::u16string decoded;
    const bool ok = DecodeJsonEscapes(c.raw, decoded);
    ASSERT_EQ(ok, c.decoded.has_value());
    // The output is checked only after success; what a failed call leaves in it is not fixed here.
    if (ok) {
      EXPECT_EQ(decoded, *c.decoded);
    }
  }
  // When decoding fails, this wrapper gives back the text unchanged.
  EXPECT_EQ(DecodedOrRaw(u"a\\x"), u"a\\x");
}

}  // namespace
}  // namespace rpc
