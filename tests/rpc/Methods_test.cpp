// The API methods through the dispatcher: each method's exact result text, its errors, the host commands it
// issues and the actions it causes, against registries that hold a small chat.
#include "rpc/Methods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "Action_recorder.h"
#include "Rpc_test_util.h"
#include "Timing.h"
#include "common/Image_store.h"
#include "core/Settings.h"
#include "host/Cf_functions.h"
#include "host/Host_link.h"
#include "platform/Text.h"
#include "rpc/Json_writer.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Disconnect_outlet.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace rpc {
namespace {

using rpc_test::ParseReply;
using rpc_test::U16;
using rpc_test::U8;

// The defaulted comparison lets a test compare the whole list of sent commands, with order and
// bytes, in one check.
struct Command {
  int32_t id;
  std::vector<uint8_t> buffer;
  bool operator==(const Command&) const = default;
};

// Guards both records below. They are globals because the host link takes RecordCommand as a plain
// function, which cannot carry a pointer to the fixture.
std::mutex g_mutex;
std::vector<Command> g_commands;
std::vector<std::string> g_actions;  // conn id + " " + name + "=" + result

// Copies the bytes, so the record does not depend on the caller's buffer after the call. The first
// argument is not recorded.
void MURMUREL_CALL RecordCommand(uint32_t, int32_t command_id, const uint8_t* buffer, int32_t size) {
  std::lock_guard lock(g_mutex);
  g_commands.push_back({command_id, std::vector<uint8_t>(buffer, buffer + size)});
}

// Runs requests through the dispatcher with both outward paths captured: the reply is returned by
// Call, commands to the host end up in g_commands, and actions for clients in g_actions. Tests set
// up the chat directly in the registries and then check all three.
class Methods : public testing::Test {
 protected:
  // Done once for the suite, as the working directory and the settings belong to the whole
  // process. The random number in the folder's name keeps separate runs from sharing images and
  // logs.
  static void SetUpTestSuite() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path() / ("murmurel-methods-" + std::to_string(random()));
    std::filesystem::create_directories(base / "images");
    std::filesystem::current_path(base);  // log lines of failures land here
    // Starts from the current settings, so only the image folder differs from what was in force.
    auto settings = core::CurrentSettings();
    settings.local_folder = platform::Utf8ToUtf16((base / "images").string());
    core::ReplaceSettings(settings);
  }

  void SetUp() override {
    state::StartChannelsRegistry();
    state::StartOnlineUsersRegistry();
    state::StartUsersRegistry();
    state::StartAuthQueue();
    state::StartMembershipsRegistry();
    state::test_seams::ClearConnections();
    state::StartConnectionsRegistry();
    host::SetHostLink(3, RecordCommand, nullptr);
    // Lets the state code disconnect a user by name through the host functions, so that such a
    // command also passes through the link set above.
    state::SetDisconnectOutlet([](const std::u16string& name) { host::DisconnectVirtualUser(name); });
    // An action reported as not complete gets braces around its result, so the two kinds cannot be
    // mistaken for each other in the record.
    test_support::SetActionRecorder(
        [](const state::ConnRef& conn, const std::u16string& name, const std::u16string& result, bool complete) {
          std::lock_guard lock(g_mutex);
          g_actions.push_back(
              U8(state::GetConnectionId(conn) + u" " + name + u"=" + (complete ? result : u"{" + result + u"}")));
        });
    // Comes last, so a test starts with empty records whatever the previous test or the steps
    // above have left in them.
    Forget();
  }
  // The recorder, the outlet and the link are global, so they are taken off here to keep later
  // tests in the same program from reaching them.
  void TearDown() override {
    test_support::SetActionRecorder({});
    state::SetDisconnectOutlet({});
    host::SetHostLink(0, nullptr, nullptr);
    state::test_seams::ClearConnections();
  }

  static void Forget() {
    std::lock_guard lock(g_mutex);
    g_commands.clear();
    g_actions.clear();
  }
  // Returns a copy, so the caller compares without holding the lock.
  static std::vector<Command> Commands() {
    std::lock_guard lock(g_mutex);
    return g_commands;
  }
  static std::vector<std::string> Actions() {
    std::lock_guard lock(g_mutex);
    return g_actions;
  }

  static std::string Handle(const std::string& body, bool http = true) {
    return U8(HandleRequestText(body, RequestingClient{42, u"10.0.0.7"}, http));
  }
  // Returns the id of a new connection. If conn_init fails there is no string at that place, and
  // get throws, which ends the test at once.
  static std::string Open(bool http = true) {
    return ParseReply(U16(Handle(R"({"jsonrpc":"2.0","method":"conn_init","params":{"app_name":"t"},"id":1})",
                                 http)))["result"]["conn_id"]
        .get<std::string>();
  }
  // One call on conn; params is the inside of the params object after conn_id (may be empty).
  static std::string Call(const std::string& conn, const std::string& method, const std::string& params = "",
                          bool http = true) {
    // params goes in as raw JSON text, so escapes written by a test reach the parser as they are.
    // The comma is added only when there is something to add: empty params give {"conn_id":"X"}.
    return Handle(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":{"conn_id":")" + conn + "\"" +
                      (params.empty() ? "" : "," + params) + R"(},"id":1})",
                  http);
  }
  // The expected reply for Call, which uses id 1. result is raw JSON, so a string needs its own
  // quotes.
  static std::string Result(const std::string& method, const std::string& result) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","result":)" + result + R"(,"id":1})";
  }
  // Uses the program's own BuildErrorReply, so tests that compare with it check the code and the
  // message, not the layout of an error reply.
  static std::string Error(int32_t code, const std::u16string& data) { return U8(BuildErrorReply(code, data, u"1")); }

  // A registered user who is in the chat through the connection (state 9).
  static void InChat(const std::string& conn, const std::u16string& name) {
    // The user has to be registered first: the online record refers to the registered one, and an
    // online user without it would have an empty name.
    state::AddUser(name, u"C1", u"10.1.1.1", 0, 0);
    const state::ConnRef ref = state::SearchConnectionById(U16(conn));
    state::SetConnectionUser(ref, state::AddOnlineUser(state::SearchUser(name), u"", u"", u"", false, 0));
    state::SetConnectionAuthState(ref, state::kAuthInChat);
  }
};

TEST_F(Methods, UserConnectAsksTheHostAfterTellingTheClientItWaits) {
  for (const char* method : {"user_connect", "user_reg"}) {
    SCOPED_TRACE(method);
    Forget();
    // Both rounds connect as "alice", so the second needs a fresh queue without the request left
    // by the first.
    state::StartAuthQueue();
    const std::string conn = Open();
    // The nick and the password hold JSON escapes on purpose. The command below must carry the
    // decoded forms, alice and p"w.
    const std::string params = R"("nick":"al\u0069ce","pass":"p\"w","sex":"1")";
    EXPECT_EQ(Call(conn, method, params), Result(method, "null"));
    // State 8 is sent as an action to the client while the host has yet to answer.
    EXPECT_EQ(Actions(), std::vector<std::string>{conn + " user_auth_state=8"});
    EXPECT_EQ(Commands(),
              (std::vector<Command>{{1001, host::BuildConnectVirtualUserBuffer(u"alice", u"10.0.0.7", u"p\"w")}}));
    // The host's answer for that name will find this connection.
    EXPECT_EQ(state::GetConnectionId(state::GetAuthRequestConnection(state::SearchAuthRequest(u"alice"))), U16(conn));

    // Waiting, then in the chat: a second connect is refused and nothing reaches the host.
    EXPECT_EQ(Call(conn, method, params), Error(-1002, u"You have already connected virtual user"));
    state::SetConnectionAuthState(state::SearchConnectionById(U16(conn)), state::kAuthInChat);
    EXPECT_EQ(Call(conn, "user_connect", params), Error(-1002, u"You have already connected virtual user"));
    // Still the one command from the first call, so neither of the two refusals sent anything.
    EXPECT_EQ(Commands().size(), 1u);
    // A refusal (10 + reason) lets the client try again.
    state::DeleteAuthRequest(state::SearchAuthRequest(u"alice"));
    // 17 is 10 + reason 7. With this state, and the old request gone from the queue, the same call
    // is accepted again.
    state::SetConnectionAuthState(state::SearchConnectionById(U16(conn)), 17);
    EXPECT_EQ(Call(conn, "get_auth_state"), Result("get_auth_state", "17"));
    EXPECT_EQ(Call(conn, method, params), Result(method, "null"));
  }
}

TEST_F(Methods, GetActionsAnswersTheQueueThenParksTheRequest) {
  const std::string conn = Open(true);
  const state::ConnRef ref = state::SearchConnectionById(U16(conn));
  state::RouteAction({ref}, u"a", u"1");
  state::RouteAction({ref}, u"b", u"2");
  // One reply takes the whole queue, oldest first, and the stored results go in as JSON values:
  // the text 1 becomes the number 1.
  EXPECT_EQ(Call(conn, "get_actions"),
            Result("get_actions", R"([{"method":"a","result":1},{"method":"b","result":2}])"));
  // A request that got its answer at once is not left waiting.
  EXPECT_FALSE(state::GetConnection(ref).auto_actions_get);
  // Nothing queued: no reply now, the request waits on the socket it came on.
  EXPECT_EQ(Call(conn, "get_actions"), "");
  EXPECT_EQ(state::GetConnection(ref).socket, 42u);
  EXPECT_TRUE(state::GetConnection(ref).auto_actions_get);

  // A raw TCP connection's actions are pushed: get_actions only binds it to the calling socket.
  const std::string tcp = Open(false);
  // No reply here either, though nothing was queued or parked beforehand; the flag checked next
  // shows that the connection is now set to get its actions.
  EXPECT_EQ(Call(tcp, "get_actions", "", false), "");
  EXPECT_TRUE(state::GetConnection(state::SearchConnectionById(U16(tcp))).auto_actions_get);
}

TEST_F(Methods, AWaitAboveTheLongestIsTakenAsTheLongestWhateverItsDigits) {
  const std::string conn = Open(true);
  // The last two values are there for their size: 1000000000000 does not fit in 32 bits, and the
  // 32 nines do not fit in 64, so turning the text into an integer before limiting it would
  // overflow.
  for (const char* wait : {"50", "51", "1000000000000", "99999999999999999999999999999999"}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(Call(conn, "get_actions", std::string(R"("wait":")") + wait + "\""), "") << "parked";
    // The milliseconds left until the poll's limit: the longest wait, less what passed since it parked.
    const int64_t left = state::AnswerExpiredPolls();
    EXPECT_LE(left, state::kMaxPollWaitSeconds * 1000);
    // The lower bound proves that the longest wait was taken and not some short one. It allows
    // 10,000 ms, scaled for slow runs, between parking and this check.
    EXPECT_GT(left, state::kMaxPollWaitSeconds * 1000 - test_timing::ScaledMs(10'000));
  }
  // These are refused, not limited: a sign, a fraction, a word or an exponent makes the value
  // invalid, even 1e12, which JSON itself would accept as a number.
  for (const char* bad : {"-1", "1.5", "soon", "1e12"})
    EXPECT_EQ(Call(conn, "get_actions", std::string(R"("wait":")") + bad + "\""),
              Error(-32602, u"Value of the wait parameter is not valid"))
        << bad;
}

TEST_F(Methods, ClosingAndDisconnectingTakeTheUserOutOfTheChat) {
  const std::string conn = Open();
  InChat(conn, u"bob");
  EXPECT_EQ(Call(conn, "user_disconnect"), Result("user_disconnect", "null"));
  EXPECT_EQ(Commands(), (std::vector<Command>{{1002, host::BuildDisconnectVirtualUserBuffer(u"bob")}}));
  EXPECT_TRUE(state::ConnectionIdExists(U16(conn))) << "the connection stays until the host's event";
  Forget();
  // No event from the host has arrived, so bob still counts as in the chat and the command goes
  // out a second time. Unlike user_disconnect, this call drops the connection at once.
  EXPECT_EQ(Call(conn, "conn_close"), Result("conn_close", "null"));
  EXPECT_EQ(Commands(), (std::vector<Command>{{1002, host::BuildDisconnectVirtualUserBuffer(u"bob")}}));
  EXPECT_FALSE(state::ConnectionIdExists(U16(conn)));
  // check_conn_id takes the id itself as params, not an object with conn_id, so Call cannot build
  // this request.
  EXPECT_EQ(Handle(R"({"jsonrpc":"2.0","method":"check_conn_id","params":")" + conn + R"(","id":1})"),
            Result("check_conn_id", "false"));
}

TEST_F(Methods, ChatMethodsAnswerFromTheRegistries) {
  const std::string conn = Open();
  // The quotes in the name check that each list escapes it.
  InChat(conn, u"me \"q\"");
  state::AddUser(u"hid", u"C2", u"10.9.9.9", 1, 1);
  state::SetOnlineUserState(u"me \"q\"", u"");
  state::AddOnlineUser(state::SearchUser(u"hid"), u"away", u"", u"", false, 0);
  state::AddChannel(u"main", 3, u"hello");
  // The empty topic must come out as null.
  state::AddChannel(u"quiet", 0, u"");
  state::AddChannel(u"secret", 1, u"x");
  state::Channel secret = state::GetChannel(state::SearchChannel(u"secret"));
  secret.visible = false;
  secret.access = true;
  state::SetChannel(state::SearchChannel(u"secret"), secret);
  // Joins "secret" before "main", the reverse of the order in which the channels were added. That
  // separates the two orders below: get_user_channels follows joining, while get_chnls_list with
  // user_chnls follows the registry.
  for (const char16_t* channel : {u"secret", u"main"}) state::AddUserChannel(u"me \"q\"", channel);
  state::AddUserChannel(u"hid", u"main");

  struct Case {
    const char* method;
    std::string params;
    std::string result;
  };
  // The plain channel list leaves out the invisible "secret", but the list of the user's own
  // channels includes it. users_online is the number given to AddChannel: "main" shows 3 with two
  // members recorded.
  const Case cases[] = {
      {"get_own_user_name", "", R"("me \"q\"")"},
      {"get_chnls_list", "",
       R"([{"name":"main","topic":"hello","users_online":3,"access":0},)"
       R"({"name":"quiet","topic":null,"users_online":0,"access":0}])"},
      {"get_chnls_list", R"("user_chnls":"1")",
       R"([{"name":"main","topic":"hello","users_online":3,"access":0},)"
       R"({"name":"secret","topic":"x","users_online":1,"access":1}])"},
      {"get_chnl_users", R"("chnl_name":"main")", R"(["hid","me \"q\""])"},
      {"get_online_users", "",
       R"([{"name":"me \"q\"","sex":0,"ip":"10.1.1.1","state":null},{"name":"hid","sex":1,"ip":"N\/A","state":"away"}])"},
      {"get_user_channels", "", R"(["secret","main"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const std::string reply = Call(conn, c.method, c.params);
    EXPECT_EQ(reply, Result(c.method, c.result));
    EXPECT_FALSE(ParseReply(U16(reply)).is_discarded());
  }
  state::RemoveUserFromAllChannels(u"me \"q\"");
  // With no channels left this method answers null, whereas an empty channel list is [].
  EXPECT_EQ(Call(conn, "get_user_channels"), Result("get_user_channels", "null"));
  // Starting the registry again empties it.
  state::StartChannelsRegistry();
  EXPECT_EQ(Call(conn, "get_chnls_list"), Result("get_chnls_list", "[]"));
  EXPECT_TRUE(Commands().empty()) << "lists are answered without asking the host";
}

TEST_F(Methods, ChatActionsBecomeHostCommands) {
  const std::string conn = Open();
  InChat(conn, u"ann");
  // The membership alone is enough to send a message; "main" is never added to the channels
  // registry here.
  state::AddUserChannel(u"ann", u"main");
  EXPECT_EQ(Call(conn, "send_public_mess", R"("channel":"main","message":"hi\nthere","mode":"1")"),
            Result("send_public_mess", "null"));
  // visible and enter_type become the last two arguments of the join buffer, here 0 and 1. When
  // both are left out, as in the next call, they are 1 and 0.
  EXPECT_EQ(Call(conn, "channel_connect", R"("channel":"new","visible":"0","enter_type":"1")"),
            Result("channel_connect", "null"));
  EXPECT_EQ(Call(conn, "channel_connect", R"("channel":"other")"), Result("channel_connect", "null"));
  // Leaving a channel the user never joined is not refused but passed on to the host.
  EXPECT_EQ(Call(conn, "channel_disconnect", R"("channel":"nowhere")"), Result("channel_disconnect", "null"));
  EXPECT_EQ(Commands(), (std::vector<Command>{
                            {1020, host::BuildPublicMessageBuffer(u"ann", 1, u"main", u"hi\nthere")},
                            {1026, host::BuildJoinChannelBuffer(u"ann", u"new", 0, 1)},
                            {1026, host::BuildJoinChannelBuffer(u"ann", u"other", 1, 0)},
                            {1027, host::BuildLeaveChannelBuffer(u"ann", u"nowhere")},
                        }));
}

TEST_F(Methods, ImagesComeBackByTheirName) {
  const std::string conn = Open();
  InChat(conn, u"ann");
  // The zero byte in the middle would cut the image short if any step treated the data as a
  // terminated string.
  const uint8_t bytes[] = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0xFF, 0xD9};
  const std::u16string name = common::SaveMessageImage(bytes, sizeof bytes);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(Call(conn, "get_image", R"("image_id":")" + U8(name) + "\""),
            Result("get_image", "\"" + U8(common::Base64Encode(bytes, sizeof bytes)) + "\""));
}

TEST_F(Methods, RefusalsCarryTheirCodeAndNothingReachesTheHost) {
  const std::string conn = Open();
  // Stays out of the chat, unlike conn, for the two cases that need a connection without a user.
  const std::string waiting = Open();
  InChat(conn, u"ann");
  state::AddChannel(u"main", 1, u"");
  // Gives "main" a member other than ann, so the refusals below are about her missing membership
  // and not about an empty channel.
  state::AddUserChannel(u"bob", u"main");
  struct Case {
    const char* what;
    std::string conn;
    const char* method;
    std::string params;
    std::string reply;
  };
  // Not being in the channel has a different code in each of the two methods. An image name that
  // leads out of the store gets the same answer as an unknown one; its \/ is JSON for a plain
  // slash, so the method receives ../../etc/passwd.
  const Case cases[] = {
      {"message to a channel not joined", conn, "send_public_mess", R"("channel":"main","message":"m")",
       Error(-1007, u"User isn't connected to this channel")},
      {"members of a channel not joined", conn, "get_chnl_users", R"("chnl_name":"main")",
       Error(-32001,
             u"Virtual user is not connected to this channel. You must be in this channel to get it's members")},
      {"an unknown image", conn, "get_image", R"("image_id":"0123456789ABCDEF0123456789ABCDEF")",
       Error(-1008, u"Image with such id doesn't exist")},
      {"an image name outside the store", conn, "get_image", R"("image_id":"..\/..\/etc\/passwd")",
       Error(-1008, u"Image with such id doesn't exist")},
      {"a chat method before the user is in", waiting, "get_own_user_name", "", Error(-1005, u"User isn't in chat")},
      {"leaving before the user is in", waiting, "user_disconnect", "", Error(-1005, u"User isn't in chat")},
      {"a flag out of range", conn, "get_chnls_list", R"("user_chnls":"2")",
       U8(BuildErrorReply(-32602, u"Value of the user_chnls parameter is not valid", u"1"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.conn, c.method, c.params), c.reply);
  }
  // One check for all the cases, as the records are not cleared between them.
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
}  // namespace rpc
