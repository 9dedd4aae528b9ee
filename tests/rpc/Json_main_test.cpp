// The dispatcher: whole request texts in, reply texts out; the request checks, the connection and in-chat
// checks, parameter reading, and how the replies of several objects are put together.
#include "rpc/Json_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Rpc_test_util.h"
#include "rpc/Json_writer.h"
#include "rpc/Methods.h"
#include "state/Connection_admission.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"

namespace rpc {
namespace {

using rpc_test::ParseReply;
using rpc_test::U16;
using rpc_test::U8;

// Feeds whole request texts to the dispatcher and compares the replies, mostly character for
// character, so the order of members counts as well as their values. The Dispatcher fixture gives
// each test an empty connection registry, clocks the test can set and its own copy of the method
// table. Requests go through Handle, or through Call for the usual shape, and connections are
// opened with conn_init itself; the state functions then show what a request changed. Bounds
// builds on that fixture for the limits on connections, reply size and batch length.
constexpr int32_t kGetActions = 6;
constexpr int32_t kChannelConnect = 14;

// The clock functions take no arguments, so the time they return is kept in globals. SetUp does
// not reset them: a test that depends on the time has to set it first.
int64_t g_unix_seconds = 1000;
int64_t g_monotonic_ms = 1000000;
int64_t TestUnixSeconds() {
  return g_unix_seconds;
}
int64_t TestMonotonicMs() {
  return g_monotonic_ms;
}

class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    // The registry belongs to the whole process. The first test to need it starts it, and later
    // ones find it running and just empty it.
    if (!state::ConnectionsRegistryStarted()) state::StartConnectionsRegistry();
    state::test_seams::ClearConnections();
    state::test_seams::SetConnectionsClocks(TestMonotonicMs, TestUnixSeconds);
  }
  void TearDown() override {
    state::test_seams::ClearConnections();
    // The clocks are shared as well; left in place, they would hand this file's frozen time to
    // whatever runs next in the process.
    state::test_seams::SetConnectionsClocks(nullptr, nullptr);
  }

  // The table the requests run with: the dispatcher's own, unless a test stands a handler of its own in for one.
  Methods methods_ = [] {
    // googletest builds a new fixture object for each test, so a handler replaced in this copy is
    // gone with the test and the shared table stays as it was.
    Methods copy;
    std::copy(MethodTable().begin(), MethodTable().end(), copy.begin());
    return copy;
  }();
  void ReplaceHandler(int32_t method_number, MethodHandler handler) {
    methods_[static_cast<size_t>(method_number)].handler = handler;
  }

  // Without the http argument the request counts as raw TCP. Socket 42 is the one
  // ConnInitOpensAConnectionForTheTransport expects to find in a TCP connection.
  std::string Handle(const std::string& body, bool http = false, const std::u16string& address = u"10.0.0.7") const {
    return U8(HandleRequestTextWith(methods_, body, RequestingClient{42, address}, http));
  }

  // A connection opened through conn_init; returns its id.
  std::string OpenConnection(bool http = true) {
    // The default here is HTTP, unlike in Handle. A test that opens a connection this way and goes
    // on with Call therefore uses an HTTP connection from raw TCP requests, which the dispatcher
    // accepts.
    const nlohmann::json reply =
        ParseReply(U16(Handle(R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"t"},"id":1})", http)));
    return reply["result"]["conn_id"].get<std::string>();
  }

  // params and id are pasted in as JSON text, so a caller passing a string brings its quotes
  // along, as in "\"r1\"".
  std::string Call(const std::string& method, const std::string& params, const std::string& id = "1") {
    return Handle(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" + id + "}");
  }

  // Builds the expected text with the same function that the rpc code offers for it. Comparisons
  // made through this fix the code, the data and the id; the layout of an error is fixed by the
  // tests that write the reply out in full.
  static std::string Error(int32_t code, const std::u16string& data, const std::u16string& id) {
    return U8(BuildErrorReply(code, data, id));
  }
};

TEST_F(Dispatcher, BatchRepliesComeInObjectOrderWithErrorsInPlace) {
  const std::string reply = Handle(R"([{"jsonrpc":"2.0","method":"check_conn_id","params":"ABC","id":1},)"
                                   R"({"jsonrpc":"2.0","method":"no_such","params":"x","id":2},)"
                                   R"({"jsonrpc":"2.0","method":"check_conn_id","params":"DEF","id":3}])");
  EXPECT_EQ(
      reply,
      R"([{"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":1},)"
      R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"Method no_such doesn't exists"},"id":2},)"
      R"({"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":3}])");
}

TEST_F(Dispatcher, ObjectsWithNothingToAnswerAddNoReply) {
  // get_actions with nothing queued answers nothing yet (the handler stands in for the queue).
  ReplaceHandler(kGetActions, [](const MethodCall&) { return std::u16string(); });
  const std::string conn = OpenConnection();
  const std::string get_actions =
      R"({"jsonrpc":"2.0","method":"get_actions","params":{"conn_id":")" + conn + R"("},"id":5})";
  // Brackets depend on the number of replies, not of requests: two objects came in, one has an
  // answer, and it goes out bare.
  EXPECT_EQ(
      Handle("[" + get_actions + R"(,{"jsonrpc":"2.0","method":"check_conn_id","params":")" + conn + R"(","id":6}])"),
      R"({"jsonrpc":"2.0","method":"check_conn_id","result":true,"id":6})");
  EXPECT_EQ(Handle(get_actions), "");
  // With no reply at all the text is empty, not "[]".
  EXPECT_EQ(Handle("[" + get_actions + "," + get_actions + "]"), "");
}

TEST_F(Dispatcher, ARequestWithoutIdGetsNoIdInAResultAndNullInAnError) {
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","method":"check_conn_id","params":"X"})"),
            R"({"jsonrpc":"2.0","method":"check_conn_id","result":false})");
  // Spelled out instead of built with Error, so that the bare null and the order of the members
  // are checked too.
  EXPECT_EQ(
      Handle(R"({"jsonrpc":"2.0","method":"get_auth_state","params":{"conn_id":"X"}})"),
      R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params","data":"Such conn_id value does not exist"},"id":null})");
}

TEST_F(Dispatcher, RefusesBadRequestObjects) {
  struct Case {
    const char* what;
    std::string body;
    std::string reply;
  };
  // The id in the reply shows how far reading got. An object that could be read is refused under
  // its own id, while a text or object the reader gives up on gets 0, even where an id can be seen
  // in it, such as the 9 after the broken params. An array such as [1,2] has values but no named
  // members, so it counts as empty params.
  const Case cases[] = {
      {"empty params object", R"({"jsonrpc":"2.0","method":"get_auth_state","params":{},"id":1})",
       Error(-32600, u"List of params is empty", u"1")},
      {"params array without members", R"({"jsonrpc":"2.0","method":"get_auth_state","params":[1,2],"id":1})",
       Error(-32600, u"List of params is empty", u"1")},
      {"version 1.0", R"({"jsonrpc":"1.0","method":"check_conn_id","params":"X","id":4})",
       Error(-32600, u"JSON version member doesn't exists, or version is not 2.0", u"4")},
      {"no version", R"({"method":"check_conn_id","params":"X","id":"a"})",
       Error(-32600, u"JSON version member doesn't exists, or version is not 2.0", u"a")},
      {"version with a blank", R"({"jsonrpc":"2.0 ","method":"check_conn_id","params":"X","id":1})",
       Error(-32600, u"JSON version member doesn't exists, or version is not 2.0", u"1")},
      {"version as a number passes", R"({"jsonrpc":2.0,"method":"check_conn_id","params":"X","id":1})",
       R"({"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":1})"},
      {"no method", R"({"jsonrpc":"2.0","params":"X","id":1})",
       Error(-32600, u"Method member doesn't exists in object", u"1")},
      {"method names are case-sensitive", R"({"jsonrpc":"2.0","method":"Conn_init","params":"X","id":1})",
       Error(-32601, u"Method Conn_init doesn't exists", u"1")},
      {"no params", R"({"jsonrpc":"2.0","method":"check_conn_id","id":1})",
       Error(-32600, u"Params member doesn't exists in object", u"1")},
      {"a reader error inside params carries id 0",
       R"({"jsonrpc":"2.0","method":"check_conn_id","params":{"a" 1},"id":9})",
       Error(-32700, u"Error while parsing position of the member value: 'Member value not found. Colon doesn't exist'",
             u"0")},
      {"check_conn_id reads the plain params value",
       R"({"jsonrpc":"2.0","method":"check_conn_id","params":{"conn_id":"ABC"},"id":1})",
       Error(-32602, u"Parameter params does not exist or empty", u"1")},
      {"an empty body", "", Error(-32600, u"JSON request encoding error", u"0")},
      {"a body of another shape", "hello", Error(-32600, kShapeErrorText, u"0")},
      {"a body without objects", "[1]", Error(-32600, u"JSON request must have at least one object", u"0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Handle(c.body), c.reply);
  }
}

TEST_F(Dispatcher, AFailingObjectDoesNotStopTheBatch) {
  // Four pieces: the second has two blanks after its colon where the reader allows one, and the
  // last opens braces that do not close. Each gets its reply in its own place, and the objects
  // around the broken ones are still answered.
  const std::string reply = Handle(R"([{"jsonrpc":"2.0","method":"check_conn_id","params":"A","id":1},{"x":  1},)"
                                   R"({"jsonrpc":"2.0","method":"check_conn_id","params":"B","id":"q"},{"a":{])");
  EXPECT_EQ(reply, "[" + std::string(R"({"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":1})") + "," +
                       Error(-32700,
                             u"Error while parsing position of the member value: "
                             u"'Can't find member value after colon. Only one whitespace symbol allowed "
                             u"before and after colon'",
                             u"0") +
                       "," + R"({"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":"q"})" + "," +
                       Error(-32700, std::u16string(kStructurePrefix) + kUnbalancedText + u"'", u"0") + "]");
}

TEST_F(Dispatcher, ConnInitOpensAConnectionForTheTransport) {
  const std::string http_id = OpenConnection(true);
  ASSERT_EQ(http_id.size(), 32u);
  EXPECT_EQ(http_id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const state::LogicalConnection http = state::GetConnection(state::SearchConnectionById(U16(http_id)));
  EXPECT_EQ(http.transport, state::kTransportHttp);
  // The request carried socket 42 here too, but an HTTP connection stores 0 and has automatic
  // actions off. The raw TCP connection below keeps the 42 and has them on.
  EXPECT_EQ(http.socket, 0u);
  EXPECT_FALSE(http.auto_actions_get);
  EXPECT_EQ(http.ip, u"10.0.0.7");
  EXPECT_EQ(http.app_name, u"t");

  // Raw TCP; the application name arrives with JSON escapes, which are decoded.
  const nlohmann::json reply = ParseReply(
      U16(Handle(R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"\u0430 \"q\""},"id":1})", false)));
  const state::LogicalConnection tcp =
      state::GetConnection(state::SearchConnectionById(U16(reply["result"]["conn_id"].get<std::string>())));
  EXPECT_EQ(tcp.transport, state::kTransportTcp);
  EXPECT_EQ(tcp.socket, 42u);
  EXPECT_TRUE(tcp.auto_actions_get);
  EXPECT_EQ(tcp.app_name, u"\u0430 \"q\"");
}

TEST_F(Dispatcher, ConnInitRefusesAClientWithoutAddressAndABadName) {
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"t"},"id":2})", true, u""),
            Error(-1001, u"Can't determine your IP-address", u"2"));
  // In a raw string the \x reaches the reader as a backslash and an x, which is not a JSON escape,
  // so the name cannot be decoded.
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"a\x"},"id":2})"),
            Error(-32602, u"Value of the app_name parameter is not valid", u"2"));
  // Both refusals must come before anything is registered.
  EXPECT_EQ(state::ConnectionsCount(), 0u);
}

TEST_F(Dispatcher, TheConnectionAndInChatChecksComeBeforeTheMethodsParameters) {
  const std::string conn = OpenConnection();
  // This request lacks the message as well, yet the error is about conn_id. The requests that
  // follow each mend one thing, so every error shows which check comes next: connection, then chat
  // state, then the method's own parameters.
  EXPECT_EQ(Call("send_public_mess", R"({"conn_id":"NOPE"})"),
            Error(-32602, u"Such conn_id value does not exist", u"1"));
  EXPECT_EQ(Call("send_public_mess", R"({"channel":"main"})"),
            Error(-32602, u"Parameter conn_id does not exist or empty", u"1"));
  EXPECT_EQ(Call("send_public_mess", R"({"conn_id":")" + conn + R"("})"), Error(-1005, u"User isn't in chat", u"1"));

  // Sets the state directly in the registry, which spares the test a login.
  state::SetConnectionAuthState(state::SearchConnectionById(U16(conn)), state::kAuthInChat);
  EXPECT_EQ(Call("send_public_mess", R"({"conn_id":")" + conn + R"(","channel":"main"})"),
            Error(-32602, u"Parameter message does not exist or empty", u"1"));
  EXPECT_EQ(Call("send_public_mess", R"({"conn_id":")" + conn + R"(","message":"m","mode":"2"})"),
            Error(-32602, u"Value of the mode parameter is not valid", u"1"));
}

TEST_F(Dispatcher, MethodsGetTheirParametersValidatedDecodedAndDefaulted) {
  // Static, so that the handler can fill it without capturing anything.
  static std::vector<std::pair<std::u16string, std::u16string>> seen;
  ReplaceHandler(kChannelConnect, [](const MethodCall& call) {
    seen = call.params;
    // A handler returns the JSON text of its result. The dispatcher puts it into the reply without
    // adding quotes, so this arrives as a plain null.
    return std::u16string(u"null");
  });
  const std::string conn = OpenConnection();
  state::SetConnectionAuthState(state::SearchConnectionById(U16(conn)), state::kAuthInChat);

  // The channel's escapes are decoded to the Cyrillic letter, a slash and b; visible is present
  // but empty and takes its default 1; enter_type is absent and takes 0.
  EXPECT_EQ(Call("channel_connect", R"({"conn_id":")" + conn + R"(","channel":"\u0430\/b","visible":""})", "7"),
            R"({"jsonrpc":"2.0","method":"channel_connect","result":null,"id":7})");
  // The comparison includes the order, which is not that of the request, and conn_id is not among
  // the parameters handed over.
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, std::u16string>>{
                      {u"enter_type", u"0"}, {u"visible", u"1"}, {u"channel", u"\u0430/b"}}));

  EXPECT_EQ(Call("channel_connect", R"({"conn_id":")" + conn + R"(","channel":"c","visible":"2"})"),
            Error(-32602, u"Value of the visible parameter is not valid", u"1"));
  EXPECT_EQ(Call("channel_connect", R"({"conn_id":")" + conn + R"(","channel":"bad\q"})"),
            Error(-32602, u"Value of the channel parameter is not valid", u"1"));
}

TEST_F(Dispatcher, GetParamReadsEachKind) {
  // The i value is the smallest 32-bit integer and j is one above the largest. The t value holds a
  // backslash and a t, which must be decoded to a tab.
  const MapList params = {{u"t", u"x\\ty"},      {u"f", u"1"},   {u"g", u"01"}, {u"i", u"-2147483648"},
                          {u"j", u"2147483648"}, {u"k", u"1.0"}, {u"e", u""}};
  EXPECT_EQ(GetParam(params, u"t", true, u"", kParamText), u"x\ty");
  EXPECT_EQ(GetParam(params, u"f", true, u"", kParamFlag), u"1");
  EXPECT_EQ(GetParam(params, u"i", true, u"", kParamInteger), u"-2147483648");
  EXPECT_EQ(GetParam(params, u"missing", false, u"d", kParamFlag), u"d");  // a default is not checked
  // An empty value that is not required falls back to the default, which here is empty too.
  EXPECT_EQ(GetParam(params, u"e", false, u"", kParamText), u"");
  // A flag is compared as text, so "01" is refused although it equals 1 as a number, and "1.0" is
  // not taken as an integer.
  const std::pair<std::u16string, ParamKind> invalid[] = {
      {u"g", kParamFlag}, {u"j", kParamInteger}, {u"k", kParamInteger}};
  for (const auto& [name, kind] : invalid) {
    try {
      GetParam(params, name, true, u"", kind);
      // Reached when GetParam returns instead of throwing; without it an accepted bad value would
      // pass unnoticed.
      ADD_FAILURE() << U8(name) << " was accepted";
    } catch (const JSONERROR& e) {
      EXPECT_EQ(e.code, -32602);
      EXPECT_EQ(e.data, u"Value of the " + name + u" parameter is not valid");
    }
  }
  try {
    // The default "d" must not hide that a required value is empty.
    GetParam(params, u"e", true, u"d", kParamText);
    ADD_FAILURE() << "an empty required parameter was accepted";
  } catch (const JSONERROR& e) {
    EXPECT_EQ(e.data, u"Parameter e does not exist or empty");
  }
}

TEST_F(Dispatcher, ConnectionMethodsWorkOnTheRegistry) {
  g_unix_seconds = 1000;
  const std::string conn = OpenConnection();
  const std::string params = R"({"conn_id":")" + conn + R"("})";
  // The clock moves on after conn_init, so the 2000 found in last_action below can come from
  // get_auth_state alone and not from the opening.
  g_unix_seconds = 2000;
  EXPECT_EQ(Call("get_auth_state", params), R"({"jsonrpc":"2.0","method":"get_auth_state","result":7,"id":1})");
  EXPECT_EQ(state::GetConnection(state::SearchConnectionById(U16(conn))).last_action, 2000u);
  EXPECT_EQ(Call("check_conn_id", "\"" + conn + "\""),
            R"({"jsonrpc":"2.0","method":"check_conn_id","result":true,"id":1})");
  EXPECT_EQ(Call("conn_close", params), R"({"jsonrpc":"2.0","method":"conn_close","result":null,"id":1})");
  EXPECT_FALSE(state::ConnectionIdExists(U16(conn)));
  // A closed id gets the same answer as one that was never given out.
  EXPECT_EQ(Call("get_auth_state", params), Error(-32602, u"Such conn_id value does not exist", u"1"));
}

TEST_F(Dispatcher, AMethodsParametersAreCheckedBeforeItRuns) {
  const std::string conn = OpenConnection();
  EXPECT_EQ(Call("user_reg", R"({"conn_id":")" + conn + R"(","nick":"n","pass":"p","sex":"x"})"),
            Error(-32602, u"Value of the sex parameter is not valid", u"1"));
  // The connection is still without a user, so the refused registration left no trace on it.
  EXPECT_EQ(state::GetConnectionAuthState(state::SearchConnectionById(U16(conn))), state::kAuthNoUser);
}

TEST_F(Dispatcher, AFailureInsideAMethodIsAnInternalErrorWithTheRequestsId) {
  // The return type is written out because a body that just throws would otherwise make the lambda
  // return void. The exception is not a JSONERROR, and its text "boom" must not reach the client.
  ReplaceHandler(kGetActions, [](const MethodCall&) -> std::u16string { throw std::runtime_error("boom"); });
  const std::string conn = OpenConnection();
  EXPECT_EQ(Call("get_actions", R"({"conn_id":")" + conn + R"("})", "\"r1\""),
            Error(-32603, u"Unexpected server error", u"r1"));
}

TEST_F(Dispatcher, HttpBodiesArePercentDecoded) {
  EXPECT_EQ(Handle("%7B%22jsonrpc%22%3A%222.0%22%2C%22method%22%3A%22check_conn_id%22%2C%22params%22%3A%22A+B%22%2C"
                   "%22id%22%3A3%7D",
                   true),
            R"({"jsonrpc":"2.0","method":"check_conn_id","result":false,"id":3})");
  // Raw TCP bodies are not.
  EXPECT_EQ(Handle("%7B%22jsonrpc%22%7D", false), Error(-32600, kShapeErrorText, u"0"));
}

TEST_F(Dispatcher, OnlyHttpBodiesThatAreNotJsonOrComeAsAFormArePercentDecoded) {
  // The unknown method's name comes back in the error, so it shows what the reader made of the text.
  const std::string name = "100% sure, 5%25 off, %41%42+1";
  const std::string json = R"({"jsonrpc":"2.0","method":")" + name + R"(","params":"x","id":7})";
  const std::u16string as_sent = u"Method 100% sure, 5%25 off, %41%42+1 doesn't exists";
  // What decoding does to the name: the percent sign without two hex digits is dropped, %25
  // becomes a percent sign and is not decoded again, %41%42 becomes AB, and the plus stays a plus.
  const std::u16string decoded = u"Method 100 sure, 5% off, AB+1 doesn't exists";
  // Goes past Handle, which has no way to mark a body as a form. The dispatcher's own table will
  // do, since the method is unknown in any case.
  auto handle = [](const std::string& body, bool http, bool form) {
    return U8(HandleRequestText(body, RequestingClient{42, u"10.0.0.7", form}, http));
  };
  const struct {
    std::string body;
    bool http;
    bool form;
    std::u16string data;
  } cases[] = {
      {json, true, false, as_sent},                    // JSON over HTTP stays as it is
      {" \r\n\t" + json, true, false, as_sent},        // also after leading blanks
      {"[" + json + "]", true, false, as_sent},        // and as a batch
      {json, false, false, as_sent},                   // raw TCP never decodes
      {json, true, true, decoded},                     // a form is decoded whatever it holds
      {"%7B" + json.substr(1), true, false, decoded},  // URL-encoded JSON is decoded
      {"req=" + json, true, false, decoded},           // so is any other text that is not JSON
  };
  for (const auto& c : cases) {
    const std::string reply = handle(c.body, c.http, c.form);
    // Each reply is a bare object with id 7, so the object was found and read even behind "req="
    // and inside the brackets of a batch of one.
    EXPECT_EQ(reply, Error(-32601, c.data, u"7")) << c.body;
  }
}

TEST_F(Dispatcher, RepliesAreValidJsonWhateverTheClientSent) {
  // A reply repeats the client's method name and id, so whatever breaks JSON in them could break
  // the reply: quotes, an object as id, unquoted text, control characters and unfinished escapes.
  const std::string bodies[] = {
      R"({"jsonrpc":"2.0","method":"no\"pe\\","params":"x","id":"a\"b"})",
      R"({"jsonrpc":"2.0","method":"check_conn_id","params":"x","id":{"k":"v"}})",
      R"({"jsonrpc":"2.0","method":"check_conn_id","params":"x","id":NULL})",
      R"({"jsonrpc":"2.0","method":"check_conn_id","params":"x","id":a"b})",
      "{\"jsonrpc\":\"2.0\",\"method\":\"bad\x01\",\"params\":\"x\",\"id\":\"\x02\"}",
      R"({"jsonrpc":"2.0","method":"x\q","params":"x","id":"\u12"})",
  };
  for (const std::string& body : bodies) {
    const std::string reply = Handle(body);
    // Checks just that the reply parses; what it says about each body is left open.
    EXPECT_FALSE(ParseReply(U16(reply)).is_discarded()) << body << " -> " << reply;
  }
}

}  // namespace
}  // namespace rpc

namespace rpc {
namespace {

constexpr int32_t kCheckConnIdNumber = 1;
// Counts how often the handler below really ran, which the replies alone cannot show.
std::atomic<int> g_big_results{0};

class Bounds : public Dispatcher {
 protected:
  void TearDown() override {
    // The limits are shared by the process, and googletest calls TearDown after a failed assertion
    // too, so a lowered limit does not reach later tests. The base class's TearDown has to be
    // called by hand, as this one overrides it.
    state::test_seams::SetConnectionLimits({});
    Dispatcher::TearDown();
  }
  static std::string ConnInit(const std::u16string& address, int id = 1) {
    return U8(HandleRequestText(
        R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"t"},"id":)" + std::to_string(id) + "}",
        RequestingClient{42, address}, true));
  }
  // Returns 0 for a reply without an error, so the tests compare with 0 to say that a connection
  // was opened.
  static int32_t ErrorCode(const std::string& reply) {
    const nlohmann::json parsed = ParseReply(U16(reply));
    return parsed.contains("error") ? parsed["error"]["code"].get<int32_t>() : 0;
  }
};

TEST_F(Bounds, ConnInitStopsAtTheAddressLimitAndAtTheTotalWithErrorReplies) {
  // Five connections in all, three from one address.
  state::test_seams::SetConnectionLimits({5, 3});
  std::vector<std::string> first_address;
  for (int i = 0; i < 3; ++i) {
    const std::string reply = ConnInit(u"10.0.0.1");
    ASSERT_EQ(ErrorCode(reply), 0) << reply;
    first_address.push_back(ParseReply(U16(reply))["result"]["conn_id"].get<std::string>());
  }
  // Three of five places are taken, so it can only be the address limit that refuses this one.
  EXPECT_EQ(ConnInit(u"10.0.0.1", 7),
            Error(kAddressConnectionsError, u"Too many connections from your IP-address", u"7"));
  EXPECT_EQ(ErrorCode(ConnInit(u"10.0.0.2")), 0);
  EXPECT_EQ(ErrorCode(ConnInit(u"10.0.0.3")), 0);
  // This address has no connection yet, but the registry now holds five.
  EXPECT_EQ(ConnInit(u"10.0.0.4", 8), Error(kConnectionsFullError, u"Too many connections; try again later", u"8"));
  EXPECT_EQ(state::ConnectionsCount(), 5u);
  EXPECT_EQ(state::ConnectionsFromAddress(u"10.0.0.1"), 3u);
  // A connection that goes gives its address and the registry room again.
  Call("conn_close", R"({"conn_id":")" + first_address[0] + R"("})");
  EXPECT_EQ(state::ConnectionsFromAddress(u"10.0.0.1"), 2u);
  EXPECT_EQ(ErrorCode(ConnInit(u"10.0.0.1")), 0);
  // Both limits are reached again, three from this address and five in all, and the error for the
  // full registry is the one reported.
  EXPECT_EQ(ErrorCode(ConnInit(u"10.0.0.1")), kConnectionsFullError);
}

TEST_F(Bounds, AHundredThousandConnInitFromOneAddressKeepOnlyTheAddressLimit) {
  int refused = 0;
  for (int i = 0; i < 100000; ++i) refused += ErrorCode(ConnInit(u"10.6.6.6")) == kAddressConnectionsError;
  EXPECT_EQ(state::ConnectionsCount(), state::kDefaultMaxConnectionsPerAddress);
  // Together with the count above this shows that a refused attempt takes no place: exactly as
  // many succeeded as the limit allows, and the rest got the address error.
  EXPECT_EQ(refused, 100000 - static_cast<int>(state::kDefaultMaxConnectionsPerAddress));
  EXPECT_EQ(ErrorCode(ConnInit(u"10.0.0.9")), 0);  // another address still gets in
}

TEST_F(Bounds, ABatchStopsBuildingRepliesAtTheBoundAndAnswersTheRestWithErrors) {
  // Each result is a quarter of the bound: four fit, the fifth is built once and dropped, and no further one is run.
  ReplaceHandler(kCheckConnIdNumber, [](const MethodCall&) {
    ++g_big_results;
    // The 100 characters taken off leave room for the quotes and for the members around the
    // result. Four such replies therefore stay within the bound, and a fifth goes past it.
    return u"\"" + std::u16string(kMaxReplyBytes / 4 - 100, u'x') + u"\"";
  });
  // The counter outlives the test, so a repeated run in the same process would start from the old
  // number.
  g_big_results = 0;
  std::string batch = "[";
  for (int i = 0; i < 200; ++i)
    batch += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","method":"check_conn_id","params":"A","id":)") +
             std::to_string(i) + "}";
  const std::string reply = Handle(batch + "]");
  EXPECT_EQ(g_big_results.load(), 5);
  // The error replies have an allowance of their own on top of the bound, so that the remaining
  // 196 requests can still be answered.
  EXPECT_LE(reply.size(), kMaxReplyBytes + kMaxReplyErrorsBytes);
  const nlohmann::json replies = nlohmann::json::parse(reply);
  ASSERT_EQ(replies.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // Requests that were not run keep their own id and place, so a client can tell which ones to
    // send again.
    EXPECT_EQ(replies[i]["id"].get<int>(), i);
    EXPECT_EQ(replies[i].contains("result"), i < 4) << i;
    if (i >= 4) {
      EXPECT_EQ(replies[i]["error"]["code"].get<int32_t>(), kReplyTooLargeError) << i;
    }
  }
}

TEST_F(Bounds, ABatchPastTheLargestCountRunsOnlyItsFirstObjects) {
  std::string batch = "[";
  for (int i = 0; i < kMaxBatchRequests + 50; ++i)
    batch += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","method":"check_conn_id","params":"A","id":)") +
             std::to_string(i) + "}";
  const nlohmann::json replies = nlohmann::json::parse(Handle(batch + "]"));
  // The 50 objects over the limit share one error at the end instead of getting one each.
  ASSERT_EQ(replies.size(), static_cast<size_t>(kMaxBatchRequests) + 1);
  // The last object within the limit was still run.
  EXPECT_EQ(replies[kMaxBatchRequests - 1]["result"], false);
  EXPECT_EQ(replies[kMaxBatchRequests]["error"]["code"].get<int32_t>(), kBatchTooLongError);
  // Exactly the largest count is served whole.
  batch = "[";
  for (int i = 0; i < kMaxBatchRequests; ++i)
    batch += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","method":"check_conn_id","params":"A","id":1})");
  EXPECT_EQ(nlohmann::json::parse(Handle(batch + "]")).size(), static_cast<size_t>(kMaxBatchRequests));
}

}  // namespace
}  // namespace rpc
