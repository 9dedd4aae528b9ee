// The JSON writers: escaping, ids, the two replies, members from a map, action envelopes, and that whatever
// they write is valid JSON.
#include "rpc/Json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "Rpc_test_util.h"

namespace rpc {
namespace {

using rpc_test::ParseReply;
using rpc_test::U8;

TEST(JsonWriter, EscapesInPassOrder) {
  EXPECT_EQ(EscapeJsonText(u"\\n"), u"\\\\n");  // an existing backslash is doubled, no line feed involved
  EXPECT_EQ(EscapeJsonText(u"/"), u"\\/");
  EXPECT_EQ(EscapeJsonText(u"\n"), u"\\n");
  EXPECT_EQ(EscapeJsonText(u"a\"b\\c/\r\n\b\f\t"), u"a\\\"b\\\\c\\/\\r\\n\\b\\f\\t");
  EXPECT_EQ(EscapeJsonText(u"\u0430\U0001F600"), u"\u0430\U0001F600");
  // Other control characters are escaped too, so the output is always a valid JSON string body.
  EXPECT_EQ(EscapeJsonText(std::u16string(1, u'\x01')), u"\\u0001");
  EXPECT_EQ(EscapeJsonText(u"\x1F"), u"\\u001F");
  EXPECT_EQ(QuoteJsonText(u"a\"b"), u"\"a\\\"b\"");
}

TEST(JsonWriter, EscapedTextOfEveryCharacterIsValidJsonOfTheSameText) {
  std::u16string all;
  for (char16_t c = 1; c < 0x800; ++c) all.push_back(c);
  all += u"\U0001F600";
  const nlohmann::json parsed = ParseReply(QuoteJsonText(all));
  ASSERT_TRUE(parsed.is_string());
  EXPECT_EQ(parsed.get<std::string>(), U8(all));
}

TEST(JsonWriter, JoinsNamesAsValidJsonStrings) {
  const std::vector<std::u16string> names = {u"plain", u"say \"hi\"", u"back\\slash", u""};
  const std::u16string joined = JoinQuotedJson(names);
  EXPECT_EQ(joined, u"\"plain\",\"say \\\"hi\\\"\",\"back\\\\slash\",\"\"");
  const nlohmann::json parsed = ParseReply(u"[" + joined + u"]");
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(parsed[i].get<std::string>(), U8(names[i]));
  EXPECT_EQ(JoinQuotedJson({}), u"");
}

TEST(JsonWriter, FormatsIds) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u"null"},
      {u"12", u"12"},
      {u"-4", u"-4"},
      {u"2147483647", u"2147483647"},
      {u"-2147483648", u"-2147483648"},
      {u"2147483648", u"\"2147483648\""},  // outside 32 bits: a string
      {u"007", u"7"},                      // written as a valid JSON number
      {u"+5", u"5"},
      {u"abc", u"\"abc\""},
      {u"1.5", u"\"1.5\""},
      {u"true", u"\"true\""},
      {u"null", u"null"},
      {u"Null", u"null"},
      {u"a\\\"b", u"\"a\\\"b\""},  // a client's escaped quote comes back as the same string
      {u"\\u0041", u"\"A\""},      // the same string, written plainly
      {u"a\\x", u"\"a\\\\x\""},    // an invalid escape is written as the characters it is
      {u"{\"k\":1}", u"\"{\\\"k\\\":1}\""},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(U8(id));
    EXPECT_EQ(U8(FormatIdValue(id)), U8(expected));
    EXPECT_FALSE(ParseReply(FormatIdValue(id)).is_discarded());
  }
}

TEST(JsonWriter, BuildsErrorRepliesWithTheMessageOfTheCode) {
  EXPECT_EQ(U8(BuildErrorReply(-1005, u"User isn't in chat", u"3")),
            R"({"jsonrpc":"2.0","error":{"code":-1005,"message":"Server error","data":"User isn't in chat"},"id":3})");
  EXPECT_EQ(
      U8(BuildErrorReply(-32600, u"List of params is empty", u"")),
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request","data":"List of params is empty"},"id":null})");
  const std::pair<int32_t, std::string> messages[] = {
      {-32700, "Parse error"},    {-32600, "Invalid Request"}, {-32601, "Method not found"}, {-32602, "Invalid params"},
      {-32603, "Internal error"}, {-32001, "Server error"},    {-1001, "Server error"},      {0, "Server error"},
  };
  for (const auto& [code, message] : messages) EXPECT_EQ(U8(ErrorMessageText(code)), message) << code;
}

TEST(JsonWriter, ErrorDataIsWrittenAsItStandsAndStaysValidJson) {
  // The reader's texts hold a slash and quotes of their own; they come out as written.
  const std::u16string data = u"Error while parsing integer/literal value: 'x'";
  EXPECT_NE(BuildErrorReply(-32700, data, u"0").find(data), std::u16string::npos);
  // Text from a client may hold anything.
  const std::u16string odd = u"Method a\"b\\c\n\x01 doesn't exists";
  const nlohmann::json reply = ParseReply(BuildErrorReply(-32601, odd, u"x\"y"));
  ASSERT_FALSE(reply.is_discarded());
  EXPECT_EQ(reply["error"]["data"].get<std::string>(), U8(odd));
}

TEST(JsonWriter, BuildsResultRepliesWithTheMethodMember) {
  EXPECT_EQ(U8(BuildResultReply(u"null", u"conn_close", u"")),
            R"({"jsonrpc":"2.0","method":"conn_close","result":null})");
  EXPECT_EQ(U8(BuildResultReply(u"{\"conn_id\":\"AB\"}", u"conn_init", u"abc")),
            R"({"jsonrpc":"2.0","method":"conn_init","result":{"conn_id":"AB"},"id":"abc"})");
  EXPECT_EQ(U8(BuildResultReply(u"true", u"check_conn_id", u"7")),
            R"({"jsonrpc":"2.0","method":"check_conn_id","result":true,"id":7})");
}

TEST(JsonWriter, WritesMembersInKeyOrder) {
  const MapList members = {{u"b", u"x"}, {u"a", u"1"}};
  EXPECT_EQ(U8(BuildJsonMembers(members, false)), R"("a":"1","b":"x")");
  EXPECT_EQ(U8(BuildJsonMembers(members, true)), R"("a":"1","b":x)");
  EXPECT_EQ(U8(BuildJsonMembers({{u"topic", u""}}, false)), R"("topic":null)");
  EXPECT_EQ(BuildJsonMembers({}, true), u"");

  std::u16string out;
  AppendJsonMember(out, u"name", u"a/\"b", true, true);
  AppendJsonMember(out, u"users", u"[\"x\"]", false, false);
  EXPECT_EQ(U8(out), R"("name":"a\/\"b","users":["x"])");
  out.clear();
  AppendJsonMember(out, u"access", u"", false, false);  // an empty raw value would leave invalid JSON
  EXPECT_EQ(U8(out), R"("access":null)");

  // The action shape that relies on the raw member sorting last.
  const MapList action = {
      {u"channel", u"main"}, {u"greeting", u""}, {u"topic", u"t"}, {u"users", u"[" + JoinQuotedJson({u"a"}) + u"]"}};
  const nlohmann::json parsed = ParseReply(u"{" + BuildJsonMembers(action, true) + u"}");
  ASSERT_TRUE(parsed.is_object());
  EXPECT_TRUE(parsed["greeting"].is_null());
  EXPECT_EQ(parsed["users"][0], "a");
}

TEST(JsonWriter, WritesBothActionEnvelopes) {
  EXPECT_EQ(U8(BuildPushedAction(u"user_auth_state", u"8")),
            R"({"jsonrpc":"2.0","method":"user_auth_state","result":8})");
  EXPECT_EQ(U8(BuildQueuedAction(u"public_mess", u"{\"a\":\"b\"}")), R"({"method":"public_mess","result":{"a":"b"}})");
}

}  // namespace
}  // namespace rpc
