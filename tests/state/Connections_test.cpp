// The connection registry: ids, searches, lists, states, deletion order, the sweep, sockets and window copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "State_fixture.h"
#include "common/Text_utils.h"
#include "platform/Main_thread.h"
#include "state/Auth_queue.h"
#include "state/Connections_testing.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace state_test {
namespace {

using namespace state;
using Strings = std::vector<std::string>;

// Adds nothing to RegistryTest. The class gives these tests their suite name and a place for
// members that only they would need.
class Connections : public RegistryTest {};

// Filters the recorded summary down to one kind and keeps its order. rfind from position 0 is a
// prefix test, and the colon belongs to the prefix, so a kind whose name merely begins another
// kind's name does not match it.
Strings OfKind(const std::string& kind) {
  Strings out;
  for (const std::string& item : TheRecorder().Summary())
    if (item.rfind(kind + ":", 0) == 0) out.push_back(item);
  return out;
}

// Accepts exactly 32 characters from 0-9 and A-F. A lower-case letter fails, which the
// case-sensitivity check in the first test builds on.
bool IsUpperHex32(const std::u16string& id) {
  if (id.size() != 32) return false;
  for (char16_t c : id)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

// The 2000 ids are made in a tight loop with the same arguments, so nothing but the id generator
// can make them differ.
TEST_F(Connections, IdsAreUnguessableUniqueAndFoundExactly) {
  std::set<std::u16string> ids;
  for (int i = 0; i < 2000; ++i) {
    const std::u16string id = AddConnection(u"app", u"1.2.3.4", 0, false, kTransportHttp);
    ASSERT_TRUE(IsUpperHex32(id)) << i;
    ids.insert(id);
  }
  // The set swallows duplicates, so a single repeated id would leave it with 1999 entries. The
  // registry's own count is checked separately.
  EXPECT_EQ(ids.size(), 2000u) << "no id repeats, even within one second";
  EXPECT_EQ(ConnectionsCount(), 2000u);
  // In UTF-16 order the letters A-F come after the digits, so the last element of the set is the
  // best candidate for a leading letter. The assertion below stops the test if no id has one,
  // because the case change needs a letter.
  const std::u16string some = *ids.rbegin();  // the greatest id starts with a letter
  ASSERT_GE(some[0], u'A');
  EXPECT_TRUE(ConnectionIdExists(some));
  std::u16string lower = some;
  // Shifts only the first letter, for example C to c. Since every registered id passed
  // IsUpperHex32, the changed id cannot happen to be another registered one.
  lower[0] = static_cast<char16_t>(lower[0] - u'A' + u'a');
  EXPECT_FALSE(ConnectionIdExists(lower)) << "ids compare case-sensitively";
  EXPECT_FALSE(ConnectionIdExists(u"0123"));
  EXPECT_FALSE(ConnectionIdExists(u""));
}

TEST_F(Connections, ANewConnectionStartsAsConnInitDescribes) {
  // The fake wall clock is set before the connections are added, so the connection time and the
  // last action can be compared with an exact value.
  g_fake_unix = 1'234'567;
  const ConnRef http = AddHttp(u"web");
  const ConnRef tcp = AddTcp(77, u"bot");
  const LogicalConnection h = GetConnection(http);
  EXPECT_EQ(h.app_name, u"web");
  EXPECT_EQ(h.socket, 0u);
  EXPECT_FALSE(h.auto_actions_get);
  EXPECT_EQ(h.transport, kTransportHttp);
  EXPECT_EQ(h.auth_state, kAuthNoUser);
  EXPECT_EQ(h.user, nullptr);
  EXPECT_EQ(h.connection_time, 1'234'567u);
  EXPECT_EQ(h.last_action, 1'234'567u);
  const LogicalConnection t = GetConnection(tcp);
  EXPECT_EQ(t.socket, 77u);
  EXPECT_TRUE(t.auto_actions_get);
  EXPECT_EQ(t.ip, u"10.0.0.2");
  EXPECT_EQ(GetAllConnections().size(), 2u);
  EXPECT_EQ(GetAllConnections()[0].app_name, u"web");
}

// Every field operation answers the neutral value for none and for a deleted connection, and changes nothing.
TEST_F(Connections, NoneAndDeletedReferencesAnswerNeutralValues) {
  // Before it is deleted this connection has a socket, a user and the in-chat state, so a field
  // that outlived the deletion would show up in the checks below.
  const ConnRef deleted = AddTcp(5);
  ConnectUser(deleted, u"zed");
  DeleteConnection(deleted);
  // Drops what the set-up caused, so the final check for no events speaks only of the calls in the
  // loop. No drain comes before it, so the test relies on it covering window notifications that
  // are still queued as well.
  ForgetRecorded();
  for (const ConnRef& conn : {ConnRef(), deleted}) {
    SCOPED_TRACE(conn ? "deleted" : "none");
    EXPECT_FALSE(ConnectionExists(conn));
    EXPECT_EQ(GetConnectionAuthState(conn), kAuthNoUser);
    EXPECT_FALSE(GetConnectionUserOnlineStatus(conn));
    EXPECT_EQ(GetConnectionId(conn), u"");
    EXPECT_EQ(GetConnectionIp(conn), u"");
    EXPECT_EQ(GetConnectionUser(conn), nullptr);
    EXPECT_EQ(GetConnectionUserName(conn), u"");
    EXPECT_EQ(GetConnection(conn).id, u"");
    EXPECT_EQ(GetConnection(conn).auth_state, kAuthNoUser);
    // The setters run after the getters and use telling values: 9 is the in-chat state and 5 the
    // old socket. A write that got through would cause an event or make the socket search below
    // succeed.
    SetConnectionAuthState(conn, 9);
    SetConnectionSocket(conn, 5);
    SetConnectionAutoActionsGet(conn, true);
    SetConnectionUser(conn, SearchOnlineUser(u"zed"));
    UpdateConnectionLastAction(conn);
    UnsetConnectionUser(conn);
    DisconnectUser(conn);
    FullyDeleteConnectionUser(conn);
    DeleteConnection(conn);
    RouteAction({conn}, u"m", u"{}");
    EXPECT_EQ(TakeActionsOrPark(conn, ActionsRequest{}).actions, u"") << "nothing kept for a deleted connection";
  }
  // Socket 5 was bound twice, at creation and by the setter in the loop. Neither may leave the
  // deleted connection reachable through the socket search.
  EXPECT_EQ(SearchConnectionBySocket(5), nullptr);
  DrainMainThread();
  EXPECT_TRUE(TheRecorder().Events().empty()) << "nothing was sent, commanded or notified";
  EXPECT_EQ(ConnectionsCount(), 0u);
}

// Registry order is the order of adding: http1, tcp1, tcp2, http2. Both TCP connections share
// socket 40 and both HTTP ones have socket 0, so each search has two candidates to choose from.
TEST_F(Connections, SearchesAnswerTheFirstMatchInRegistryOrder) {
  const ConnRef http1 = AddHttp();
  const ConnRef tcp1 = AddTcp(40);
  const ConnRef tcp2 = AddTcp(40);
  const ConnRef http2 = AddHttp();
  EXPECT_EQ(SearchConnectionBySocket(40), tcp1);
  EXPECT_EQ(SearchConnectionBySocket(0), http1) << "socket 0 finds the first connection without a socket";
  EXPECT_EQ(SearchConnectionByUserName(u""), http1) << "the empty name finds the first connection without user";
  EXPECT_EQ(SearchConnectionBySocket(41), nullptr);

  const OnlineUserRef ann = ConnectUser(http1, u"ann");
  // With http1 holding ann, the next connection without a user is tcp1, so the answer for the
  // empty name moves on by one.
  EXPECT_EQ(SearchConnectionByUserName(u""), tcp1);
  // Two connections that carry the same user: the first in registry order wins, not the first to get it.
  SetConnectionUser(http2, ann);
  // Letting ann go and taking her again makes http2 the longer holder. A search that went by the
  // time of binding would now answer http2.
  SetConnectionUser(http1, nullptr);
  SetConnectionUser(http1, ann);
  EXPECT_EQ(SearchConnectionByUserName(u"ann"), http1);
  EXPECT_EQ(GetConnectionUserName(http2), u"ann");
  EXPECT_EQ(SearchConnectionByUserName(u"Ann"), nullptr);

  // Moving a socket moves the socket search with it.
  SetConnectionSocket(tcp1, 0);
  // tcp1 gave up socket 40, so the second holder becomes the first match. Once tcp2 is deleted as
  // well, nothing is left for 40.
  EXPECT_EQ(SearchConnectionBySocket(40), tcp2);
  DeleteConnection(tcp2);
  EXPECT_EQ(SearchConnectionBySocket(40), nullptr);

  // A user that left the chat no longer names its connection.
  DeleteOnlineUser(u"ann");
  EXPECT_EQ(SearchConnectionByUserName(u"ann"), nullptr);
  // http1 itself was not touched. Its user is gone from the chat, so it reads as having no user
  // and is again the first match for the empty name.
  EXPECT_EQ(GetConnectionUserName(http1), u"");
  EXPECT_EQ(SearchConnectionByUserName(u""), http1);
}

// Follows one connection through waiting (8), refused (13), in chat (9) and user left (6), then
// compares the sent actions and the window notifications with that path.
TEST_F(Connections, AuthStateChangesAreSentAndUnsetKeepsARefusal) {
  const ConnRef conn = AddHttp();
  const std::u16string id = GetConnectionId(conn);
  SetConnectionAuthState(conn, kAuthWaiting);
  // The online status is already true while the connection waits to be let in. The refusal two
  // lines on turns it false again.
  EXPECT_TRUE(GetConnectionUserOnlineStatus(conn));
  SetConnectionAuthState(conn, kAuthRefusedBase + 3);
  EXPECT_FALSE(GetConnectionUserOnlineStatus(conn));
  UnsetConnectionUser(conn);  // no user: the refusal stays
  EXPECT_EQ(GetConnectionAuthState(conn), 13);
  // Connecting a user replaces the refusal with state 9, so the following unset has a user to
  // remove and moves the state to kAuthUserLeft.
  ConnectUser(conn, u"ann");
  UnsetConnectionUser(conn);
  EXPECT_EQ(GetConnectionAuthState(conn), kAuthUserLeft);
  EXPECT_EQ(GetConnectionUser(conn), nullptr);
  DrainMainThread();
  // Actions are sent at once, window notifications arrive later on the main thread: each kind in its order.
  EXPECT_EQ(OfKind("action"), (Strings{"action:user_auth_state=8", "action:user_auth_state=13",
                                       "action:user_auth_state=9", "action:user_auth_state=6"}));
  // 0 is the adding, the two 4s are waiting and refused, and the unset without a user adds
  // nothing. ConnectUser then gives 2 and 4, the user before the state. The last unset gives 4 and
  // 3, the state before the user is taken away.
  EXPECT_EQ(OfKind("window"),
            (Strings{"window:0", "window:4", "window:4", "window:2", "window:4", "window:4", "window:3"}));
  for (const Event& e : TheRecorder().Events()) {
    if (e.kind == "action") {
      EXPECT_EQ(e.subject, id);
    }
    if (e.kind == "window") {
      EXPECT_TRUE(e.on_main_thread);
    }
  }
}

// Makes all the changes first and delivers the notifications only afterwards, so each one must
// carry the record as it was when it was posted.
TEST_F(Connections, WindowCopiesShowTheRecordAsItWasAtEachChange) {
  const ConnRef conn = AddHttp(u"web");
  SetConnectionAuthState(conn, kAuthWaiting);
  ConnectUser(conn, u"ann");
  g_fake_unix = 1'700'000'042;
  UpdateConnectionLastAction(conn);
  // By now the record holds its final values. If a notification read the live record here,
  // window[1] would show the in-chat state instead of kAuthWaiting.
  DrainMainThread();
  std::vector<Event> window;
  for (const Event& e : TheRecorder().Events())
    if (e.kind == "window") window.push_back(e);
  // An assertion rather than an expectation, because the lines below index up to window[4] and
  // would read past the end of a shorter vector.
  ASSERT_EQ(window.size(), 5u);
  EXPECT_EQ(window[0].detail, u"0");
  EXPECT_EQ(window[0].record.app_name, u"web");
  EXPECT_EQ(window[1].record.auth_state, kAuthWaiting);
  EXPECT_EQ(window[2].detail, u"2");
  EXPECT_EQ(window[2].record.user_name, u"ann");
  EXPECT_EQ(window[2].record.auth_state, kAuthWaiting) << "setting the user does not change the state";
  EXPECT_EQ(window[3].record.auth_state, kAuthInChat);
  EXPECT_EQ(window[4].detail, u"5");
  EXPECT_EQ(window[4].record.last_action, 1'700'000'042u);
}

// AdmitRequest turns an id into the connection and its state and also counts as activity. The test
// checks the answer, the touch, the window notification and the effect on the idle sweep.
TEST_F(Connections, AdmittingARequestFindsTouchesAndReadsTheStateInOneStep) {
  const ConnRef waiting = AddHttp(u"web");
  SetConnectionAuthState(waiting, kAuthWaiting);
  const ConnRef chatting = AddHttp(u"web");
  ConnectUser(chatting, u"ann");
  const ConnRef deleted = AddHttp(u"gone");
  const std::u16string deleted_id = GetConnectionId(deleted);
  DeleteConnection(deleted);
  ForgetRecorded();
  // Both clocks are set: the wall clock gives the last_action value checked below, and the
  // millisecond clock is the one the sweep measures idle time with.
  g_fake_unix = 1'700'000'077;
  g_fake_ms = 2'000'000;

  for (const ConnRef& conn : {waiting, chatting}) {
    const AdmittedRequest admitted = AdmitRequest(GetConnectionId(conn));
    EXPECT_EQ(admitted.conn, conn);
    EXPECT_EQ(admitted.auth_state, GetConnectionAuthState(conn));
    EXPECT_EQ(GetConnection(conn).last_action, 1'700'000'077u);
  }
  // Three ids that must not be found: one that was valid until its deletion, the empty one, and
  // one that was never given out.
  for (const std::u16string& id : {deleted_id, std::u16string(), std::u16string(u"NOPE")}) {
    const AdmittedRequest admitted = AdmitRequest(id);
    EXPECT_EQ(admitted.conn, nullptr);
    EXPECT_EQ(admitted.auth_state, kAuthNoUser);
  }
  DrainMainThread();
  // Five requests were made, but only the two that found a connection report a changed last action
  // (window:5).
  EXPECT_EQ(TheRecorder().Summary(), (std::vector<std::string>{"window:5", "window:5"}))
      << "each admitted request tells the window once; an unknown id tells nothing";

  // The touch counts for the idle sweep too: the connection admitted just now is not idle.
  g_fake_ms = 2'000'000 + 300'000;
  // Touches waiting at the very edge of 300,000 ms. At the sweep 1 ms later it has been idle for 1
  // ms, while chatting, last touched at 2,000,000, has been idle for 300,001 ms.
  AdmitRequest(GetConnectionId(waiting));
  g_fake_ms = 2'000'000 + 300'001;
  DeleteExpiredConnections();
  EXPECT_TRUE(ConnectionExists(waiting));
  EXPECT_FALSE(ConnectionExists(chatting)) << "idle for more than 300 s";
}

// The order matters: the disconnect command needs the name, the client must hear its new state
// while the connection still exists, and the window must see the state and user changes before the
// removal.
TEST_F(Connections, DeletingAConnectionInChatDisconnectsFirstThenTellsClientWindowAndCount) {
  const ConnRef keep = AddHttp();
  const ConnRef conn = AddTcp(12);
  ConnectUser(conn, u"alice");
  ForgetRecorded();
  DeleteConnection(conn);
  DrainMainThread();
  // The window part is 4 for the state, 3 for the user taken away and 1 for the connection
  // removed. The count is 1 because keep is still registered.
  EXPECT_EQ(TheRecorder().Summary(),
            (Strings{"command:alice", "action:user_auth_state=6", "window:4", "window:3", "window:1", "count:1"}));
  const std::vector<Event> events = TheRecorder().Events();
  EXPECT_TRUE(events[0].on_main_thread) << "command 1002 is issued on the main thread";
  EXPECT_EQ(events[0].detail, u"1002") << "its buffer holds the name and nothing else";
  EXPECT_EQ(events[4].record.auth_state, kAuthUserLeft) << "the window sees the record before it goes";
  EXPECT_FALSE(ConnectionExists(conn));
  EXPECT_TRUE(ConnectionExists(keep));
}

// The disconnect command depends on the in-chat state, not on having a user. The test compares a
// waiting connection that has a user, one without a user, and one in chat.
TEST_F(Connections, OnlyAUserInChatIsDisconnectedByTheChatServer) {
  const ConnRef waiting = AddHttp();
  const OnlineUserRef bob = ConnectUser(waiting, u"bob");
  // ConnectUser left the state at in chat. Setting it back to waiting while bob stays attached
  // builds the case of a user the chat server has not let in.
  SetConnectionAuthState(waiting, kAuthWaiting);
  const ConnRef no_user = AddHttp();
  ForgetRecorded();
  DeleteConnection(waiting);
  DeleteConnection(no_user);
  DrainMainThread();
  // Deleting waiting still tells the client state 6 and clears the user, but issues no command.
  // Deleting no_user gives only the removal and the new count.
  EXPECT_EQ(TheRecorder().Summary(), (Strings{"action:user_auth_state=6", "window:4", "window:3", "window:1", "count:1",
                                              "window:1", "count:0"}));

  // DisconnectUser asks the server and changes nothing here.
  const ConnRef conn = AddHttp();
  ConnectUser(conn, u"carl");
  ForgetRecorded();
  DisconnectUser(conn);
  // The summary is read without a drain, so the command has to be recorded by the time
  // DisconnectUser returns.
  EXPECT_EQ(TheRecorder().Summary(), (Strings{"command:carl"}));
  EXPECT_EQ(GetConnectionAuthState(conn), kAuthInChat);
  EXPECT_EQ(GetConnectionUserName(conn), u"carl");
  (void)bob;
}

// Moves the fake clock around the 300 s limit. Idle time comes from the millisecond clock, the
// limit must be exceeded and not just reached, and a held socket exempts a connection.
TEST_F(Connections, TheSweepDeletesHttpConnectionsIdleForMoreThan300Seconds) {
  // None of these connections ever asks for a user, so without the huge limit the rule for unused
  // connections could delete them first and hide what the idle rule does.
  test_seams::SetUnusedConnectionLimit(1'000'000'000);  // the 300 s rule alone (the unused rule: below)
  const ConnRef idle300 = AddHttp();
  const ConnRef tcp = AddTcp(9);
  const ConnRef parked = AddHttp();
  // An HTTP connection that holds a socket is exempt just like the raw TCP one, so the exemption
  // follows the socket and not the transport.
  SetConnectionSocket(parked, 31);
  g_fake_ms += 1000;
  // Added one second after idle300. At the first sweep it has been idle for 299 s, and at the
  // second for exactly 300 s, which still keeps it.
  const ConnRef idle299 = AddHttp();
  g_fake_ms += 300'000 - 1000;
  DeleteExpiredConnections();  // idle300 is exactly 300 s idle
  EXPECT_TRUE(ConnectionExists(idle300));
  g_fake_ms += 1000;
  g_fake_unix -= 3600;  // the wall clock set back changes nothing
  DeleteExpiredConnections();
  EXPECT_FALSE(ConnectionExists(idle300));
  EXPECT_TRUE(ConnectionExists(idle299));
  g_fake_ms += 10 * 3600 * 1000;
  // The touch must come before the sweep. After ten hours idle299 would otherwise be deleted,
  // while tcp and parked survive the same time untouched.
  UpdateConnectionLastAction(idle299);
  DeleteExpiredConnections();
  EXPECT_TRUE(ConnectionExists(idle299)) << "a request resets the idle time";
  EXPECT_TRUE(ConnectionExists(tcp)) << "a connection with a socket never expires";
  EXPECT_TRUE(ConnectionExists(parked));

  // Not started: the sweep does nothing.
  g_fake_ms += 301'000;
  // idle299 is 301 s idle at this point and due for deletion, so its survival of the next sweep
  // can only come from the stopped registry.
  StopConnectionsRegistry();
  DeleteExpiredConnections();
  EXPECT_TRUE(ConnectionExists(idle299));
  // Starting again does not refresh idle times: the same 301 s now lead to the deletion.
  StartConnectionsRegistry();
  DeleteExpiredConnections();
  EXPECT_FALSE(ConnectionExists(idle299));
  // Ends the override. The next test counts on kUnusedConnectionSeconds being the limit in force.
  test_seams::SetUnusedConnectionLimit(0);
}

// Three connections sit quiet for the same time. They differ only in having had a user or holding
// a socket, and only the one with neither is deleted.
TEST_F(Connections, AConnectionThatNeverAskedForAUserIsDeletedAfterAQuietMinute) {
  const ConnRef unused = AddHttp();
  const ConnRef logged_in = AddHttp();
  ConnectUser(logged_in, u"user");
  // The connection now has no user, just like unused. What keeps it is that it once had one, so
  // the rule must look at the past and not at the current user.
  UnsetConnectionUser(logged_in);  // out of the chat again: it asked for a user once
  const ConnRef parked = AddHttp();
  SetConnectionSocket(parked, 31);
  // The limit is in seconds and the fake clock in milliseconds. The limit itself still keeps the
  // connection, and one more millisecond ends it.
  g_fake_ms += kUnusedConnectionSeconds * 1000;
  DeleteAbandonedConnections();
  EXPECT_TRUE(ConnectionExists(unused)) << "exactly the limit: not yet";
  g_fake_ms += 1;
  DeleteAbandonedConnections();
  EXPECT_FALSE(ConnectionExists(unused));
  EXPECT_TRUE(ConnectionExists(logged_in)) << "the 300 s rule for one that had a user";
  EXPECT_TRUE(ConnectionExists(parked)) << "one with a socket never expires";
}

// A connection that polled with a wait is expected back soon after the wait ends. It is deleted
// once the wait plus kSilentPollerGraceSeconds has passed without a new request, long before the
// idle limit.
TEST_F(Connections, ALongPollerThatWentSilentIsDeletedAfterItsWaitAndTheGrace) {
  test_seams::SetUnusedConnectionLimit(1'000'000'000);  // none of them asked for a user; that rule is tested above
  // A poller whose wait ran out (or whose browser died while parked) and that did not poll again.
  const auto poll = [](const ConnRef& conn, int64_t wait_seconds, uint32_t socket) {
    ActionsRequest request;
    request.socket = socket;
    request.wait_seconds = wait_seconds;
    // Touches the connection before parking it, as a real request would. The silent time is
    // therefore counted from the moment of the poll.
    UpdateConnectionLastAction(conn);
    return TakeActionsOrPark(conn, request).kind;
  };
  const ConnRef silent = AddHttp();
  const ConnRef parked = AddHttp();
  const ConnRef plain = AddHttp();  // polls without a wait: the 300 s rule only
  const ConnRef gone = AddHttp();   // its socket closed while it waited
  EXPECT_EQ(poll(silent, 20, 41), ActionsAnswer::kParked);
  EXPECT_EQ(poll(parked, 20, 42), ActionsAnswer::kParked);
  EXPECT_EQ(poll(plain, -1, 43), ActionsAnswer::kParked);
  EXPECT_EQ(poll(gone, 20, 44), ActionsAnswer::kParked);
  // plain gives up its socket too. If it kept it, the exemption for held sockets would explain its
  // survival, and the check on polls without a wait would prove nothing.
  ReleaseSocketConnections(43, false);
  ReleaseSocketConnections(44, false);
  g_fake_ms += 20'000;
  AnswerExpiredPolls();  // silent's and parked's waits end; both are answered and let go of their sockets
  // This second poll binds parked to socket 45. AnswerExpiredPolls is not called again, so the
  // poll stays parked however far the clock moves below.
  EXPECT_EQ(poll(parked, 20, 45), ActionsAnswer::kParked) << "parked polls again at once";
  // silent was last touched at the start, so its idle time is now 20 s plus the grace, exactly the
  // limit.
  g_fake_ms += kSilentPollerGraceSeconds * 1000;
  DeleteAbandonedConnections();
  EXPECT_TRUE(ConnectionExists(silent)) << "exactly the wait and the grace: not yet";
  g_fake_ms += 1;
  DeleteAbandonedConnections();
  EXPECT_FALSE(ConnectionExists(silent));
  // gone polled at the same moment with the same wait and has the same deadline. That its socket
  // closed early does not bring the deletion forward.
  EXPECT_FALSE(ConnectionExists(gone));
  EXPECT_TRUE(ConnectionExists(parked)) << "a parked poll holds its socket";
  EXPECT_TRUE(ConnectionExists(plain)) << "without a wait only the idle limit applies";
  // The sweep of idle connections takes silent pollers too.
  const ConnRef later = AddHttp();
  EXPECT_EQ(poll(later, 1, 46), ActionsAnswer::kParked);
  ReleaseSocketConnections(46, false);
  // One second of wait, the grace, and 1 ms to go past the limit. plain has been idle since the
  // start, about 21 s plus twice the grace, so raising the grace above 139 s would break the last
  // check on it.
  g_fake_ms += 1000 + kSilentPollerGraceSeconds * 1000 + 1;
  DeleteExpiredConnections();
  EXPECT_FALSE(ConnectionExists(later));
  EXPECT_TRUE(ConnectionExists(plain));
  test_seams::SetUnusedConnectionLimit(0);
}

// The sweep must go through the same steps as DeleteConnection, or the chat server would keep a
// user whose connection is gone.
TEST_F(Connections, ASweptConnectionInChatLeavesTheChat) {
  const ConnRef conn = AddHttp();
  ConnectUser(conn, u"idle");
  ForgetRecorded();
  g_fake_ms += 301'000;
  DeleteExpiredConnections();
  DrainMainThread();
  EXPECT_EQ(TheRecorder().Summary(),
            (Strings{"command:idle", "action:user_auth_state=6", "window:4", "window:3", "window:1", "count:0"}));
}

TEST_F(Connections, AClosedSocketReachesEveryConnectionBoundToIt) {
  // A raw TCP client that opened two connections on one socket loses both.
  const ConnRef first = AddTcp(50);
  const ConnRef second = AddTcp(50);
  const ConnRef elsewhere = AddTcp(51);
  // Both connections share socket 50, so handling must not stop at the first match that
  // SearchConnectionBySocket would give.
  ReleaseSocketConnections(50, true);
  EXPECT_FALSE(ConnectionExists(first));
  EXPECT_FALSE(ConnectionExists(second));
  EXPECT_TRUE(ConnectionExists(elsewhere));

  // HTTP connections parked on a closed socket stay, without socket and without the parked flag.
  const ConnRef http1 = AddHttp();
  const ConnRef http2 = AddHttp();
  // Puts both connections into the parked state by hand, socket and flag, without going through a
  // request.
  for (const ConnRef& conn : {http1, http2}) {
    SetConnectionSocket(conn, 60);
    SetConnectionAutoActionsGet(conn, true);
  }
  ReleaseSocketConnections(60, false);
  for (const ConnRef& conn : {http1, http2}) {
    EXPECT_TRUE(ConnectionExists(conn));
    EXPECT_EQ(GetConnection(conn).socket, 0u);
    EXPECT_FALSE(GetConnection(conn).auto_actions_get);
  }
  EXPECT_EQ(SearchConnectionBySocket(60), nullptr);
  ReleaseSocketConnections(0, true);  // 0 is no socket: nothing happens
  // http1 has socket 0 after the release above, so a release that took 0 for a real socket would
  // have reached it.
  EXPECT_TRUE(ConnectionExists(http1));
}

// Contrasts the two kinds of receiver. A parked HTTP request is used up by one push and later
// actions wait in the mailbox, while a raw TCP connection takes every action as it comes.
TEST_F(Connections, ActionsArePushedOnceToAParkedRequestThenKept) {
  RecordingWriter writer;
  const ConnRef http = AddHttp();
  const std::u16string id = GetConnectionId(http);
  SetConnectionSocket(http, 70);
  SetConnectionAutoActionsGet(http, true);
  RouteAction({http}, u"a", u"1");
  RouteAction({http}, u"b", u"2");
  // The writer records socket:method=result. The push of a ended the parked request, so b found
  // none to answer and was kept.
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"70:a=1"});
  EXPECT_EQ(TakeHttpActions(id), u"[{\"method\":\"b\",\"result\":2}]");
  // The answered request gave its socket back: the connection is idle like any other and can be swept.
  EXPECT_EQ(GetConnection(http).socket, 0u);
  // The search gives none, and ConnectionExists answers false for none, so one check covers both
  // steps.
  EXPECT_FALSE(ConnectionExists(SearchConnectionBySocket(70)));
  g_fake_ms += 301'000;
  DeleteExpiredConnections();
  EXPECT_FALSE(ConnectionExists(http));

  const ConnRef tcp = AddTcp(71);
  RouteAction({tcp}, u"x", u"1");
  RouteAction({tcp}, u"x", u"2");
  // One write from the HTTP push above and two from this connection. Nothing is left in its
  // mailbox, because a delivered push is not also kept.
  EXPECT_EQ(writer.Writes().size(), 3u) << "a raw TCP client keeps taking pushes";
  EXPECT_EQ(TakeHttpActions(GetConnectionId(tcp)), u"");
}

// One action goes to three connections, two of which have failing sockets. A failed write must
// neither lose the action nor keep it from the recipients after it.
TEST_F(Connections, AFailedPushLeavesTheActionInTheMailbox) {
  RecordingWriter writer;
  writer.Fail(72);
  writer.Fail(73);
  const ConnRef http = AddHttp();
  // The mailbox is empty, so this call parks the connection on the failing socket 72 and answers
  // with nothing.
  EXPECT_EQ(TakeHttpActionsOrPark(http, 72), u"");
  const ConnRef tcp = AddTcp(73);
  const ConnRef fine = AddTcp(74);
  RouteAction({http, tcp, fine}, u"m", u"1");
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"74:m=1"});
  EXPECT_EQ(TakeHttpActions(GetConnectionId(http)), u"[{\"method\":\"m\",\"result\":1}]");
  EXPECT_EQ(GetConnection(http).socket, 0u) << "the parked request ended with the failed write";
  // The raw TCP connection keeps its action as well and can still fetch it, although it normally
  // works through pushes alone.
  EXPECT_EQ(TakeHttpActions(GetConnectionId(tcp)), u"[{\"method\":\"m\",\"result\":1}]");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(fine)), u"");
}

// The same call either empties the mailbox and leaves the connection unparked, or finds it empty
// and parks. Both outcomes are checked on one connection, first with actions and then without.
TEST_F(Connections, GetActionsTakesTheQueueOrParksInOneStep) {
  RecordingWriter writer;
  const ConnRef http = AddHttp();
  RouteAction({http}, u"a", u"1");
  RouteAction({http}, u"b", u"2");
  EXPECT_EQ(TakeHttpActionsOrPark(http, 70), u"[{\"method\":\"a\",\"result\":1},{\"method\":\"b\",\"result\":2}]");
  EXPECT_EQ(GetConnection(http).socket, 0u) << "answered at once: not parked";
  EXPECT_FALSE(GetConnection(http).auto_actions_get);

  EXPECT_EQ(TakeHttpActionsOrPark(http, 70), u"");
  EXPECT_EQ(GetConnection(http).socket, 70u);
  EXPECT_TRUE(GetConnection(http).auto_actions_get);
  RouteAction({http}, u"c", u"3");
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"70:c=3"});
  EXPECT_FALSE(GetConnection(http).auto_actions_get) << "the parked request is answered once";

  EXPECT_EQ(TakeHttpActionsOrPark(nullptr, 70), u"");
  DeleteConnection(http);
  EXPECT_EQ(TakeHttpActionsOrPark(http, 71), u"");
  // The call on the deleted connection must not have bound socket 71 to it.
  EXPECT_EQ(SearchConnectionBySocket(71), nullptr);
}

// A request that arrives over another socket must not move a raw TCP connection there, or its
// pushes and its lifetime would follow the wrong socket.
TEST_F(Connections, ARawTcpConnectionStaysOnItsOwnSocket) {
  RecordingWriter writer;
  const ConnRef tcp = AddTcp(75);
  RouteAction({tcp}, u"a", u"1");
  ActionsRequest other;
  other.socket = 76;
  // For an HTTP connection an empty mailbox would mean parking on socket 76. Here the answer comes
  // at once and is an empty list, as a was already pushed on 75.
  const ActionsAnswer answer = TakeActionsOrPark(tcp, other);
  EXPECT_EQ(answer.kind, ActionsAnswer::kNow);
  EXPECT_EQ(answer.actions, u"[]");
  other.has_since = true;
  EXPECT_EQ(TakeActionsOrPark(tcp, other).actions, u"[]") << "with since too";
  EXPECT_EQ(GetConnection(tcp).socket, 75u);
  EXPECT_EQ(SearchConnectionBySocket(76), nullptr);
  RouteAction({tcp}, u"b", u"2");
  EXPECT_EQ(writer.Writes(), (std::vector<std::u16string>{u"75:a=1", u"75:b=2"}));
  ReleaseSocketConnections(76, false);
  EXPECT_TRUE(ConnectionExists(tcp)) << "the other socket closing leaves it alone";
  ReleaseSocketConnections(75, true);
  EXPECT_FALSE(ConnectionExists(tcp)) << "its own socket closing ends it";
}

// get_actions with since: the mailbox keeps every action until it is acknowledged.
TEST_F(Connections, SinceAcknowledgesAndAnswersTheKeptActionsWithTheirNumbers) {
  const ConnRef http = AddHttp();
  // Asks as a client that has handled everything up to number n. The prefix and suffix stand for
  // the reply envelope, which shows up only in what the writer sends.
  const auto since = [&](uint64_t n) {
    ActionsRequest request;
    request.socket = 80;
    request.has_since = true;
    request.since = n;
    request.reply_prefix = u"<";
    request.reply_suffix = u">";
    return TakeActionsOrPark(http, request);
  };
  RouteAction({http}, u"a", u"1");
  RouteAction({http}, u"b", u"2");
  const std::u16string both = u"[{\"method\":\"a\",\"result\":1,\"seq\":1},{\"method\":\"b\",\"result\":2,\"seq\":2}]";
  // since(0) acknowledges nothing, so both actions come back and both stay in the mailbox.
  EXPECT_EQ(since(0).actions, both);
  EXPECT_EQ(since(0).actions, both) << "a lost reply: the same since gets the same actions again";
  EXPECT_EQ(since(1).actions, u"[{\"method\":\"b\",\"result\":2,\"seq\":2}]");
  EXPECT_EQ(since(0).actions, u"[{\"method\":\"b\",\"result\":2,\"seq\":2}]") << "1 was acknowledged and forgotten";
  EXPECT_EQ(since(3).kind, ActionsAnswer::kBadSince) << "above the last number given out";
  // 2 is the last number given out. Acknowledging it empties the mailbox, so this request is left
  // with nothing and parks on socket 80.
  EXPECT_EQ(since(2).kind, ActionsAnswer::kParked);
  EXPECT_EQ(GetConnection(http).socket, 80u);

  // The parked request is answered with its id and the action's number, and the action stays kept.
  RecordingWriter writer;
  // Numbering goes on where it stopped although the mailbox was empty: after 1 and 2 this action
  // gets 3.
  RouteAction({http}, u"c", u"3");
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"80:<[{\"method\":\"c\",\"result\":3,\"seq\":3}]>"});
  // The push answered a request with since, so the action is sent and also kept. It stays until a
  // later since of 3 or more, or a plain take like the next one.
  EXPECT_EQ(since(2).actions, u"[{\"method\":\"c\",\"result\":3,\"seq\":3}]");
  EXPECT_EQ(TakeHttpActions(GetConnectionId(http)), u"[{\"method\":\"c\",\"result\":3}]") << "without since";
}

// The connection lives on through sockets 80, 81 and 82. After each change the client says how far
// it got, receives the rest in one answer, and gets pushes again only when nothing is left.
TEST_F(Connections, AResumableSocketConnectionOutlivesItsSocketAndGoesOnOnAnotherOne) {
  const ConnRef conn = AddTcp(80);
  ConnectUser(conn, u"resumer");  // one that had a user: the quiet-minute rule of unused connections stays out
  RecordingWriter writer;
  // Works like a client's resume request on the given socket: it touches the connection first,
  // then acknowledges up to since and asks to go on there.
  const auto resume = [&](uint32_t socket, uint64_t since) {
    ActionsRequest request;
    request.socket = socket;
    request.has_since = true;
    request.since = since;
    request.resume = true;
    UpdateConnectionLastAction(conn);
    return TakeActionsOrPark(conn, request);
  };
  // Builds the expected push and uses seq for both the result and the number. Actions in this test
  // must therefore be routed with a value equal to their number: a is 1, b is 2, up to f with 6.
  const auto pushed = [](uint32_t socket, const char16_t* name, int seq) {
    const std::u16string n = common::IntToText(seq);
    return common::IntToText(socket) + u":{\"jsonrpc\":\"2.0\",\"method\":\"" + name + u"\",\"result\":" + n +
           u",\"seq\":" + n + u"}";
  };
  ASSERT_EQ(resume(80, 0).actions, u"[]") << "nothing kept: pushes with numbers from now on";
  RouteAction({conn}, u"a", u"1");
  RouteAction({conn}, u"b", u"2");
  EXPECT_EQ(writer.Writes(), (std::vector<std::u16string>{pushed(80, u"a", 1), pushed(80, u"b", 2)}));

  // The socket dies after its client handled a; b was lost on the way. The connection and its user stay.
  ReleaseSocketConnections(80, true);
  // For a raw TCP connection that never resumed, this same release means deletion. The earlier
  // resume is what keeps this one.
  ASSERT_TRUE(ConnectionExists(conn));
  EXPECT_EQ(GetConnection(conn).socket, 0u);
  EXPECT_EQ(GetConnection(conn).auth_state, kAuthInChat);
  RouteAction({conn}, u"c", u"3");  // kept while no socket holds it
  // A new socket resumes from a: b and c with their numbers, and no push overtakes that answer.
  const ActionsAnswer answer = resume(81, 1);
  EXPECT_EQ(answer.kind, ActionsAnswer::kNow);
  EXPECT_EQ(answer.actions, u"[{\"method\":\"b\",\"result\":2,\"seq\":2},{\"method\":\"c\",\"result\":3,\"seq\":3}]");
  RouteAction({conn}, u"d", u"4");
  EXPECT_EQ(writer.Count(), 2u) << "kept, not pushed, until the client has caught up";
  // The client now acknowledges b and c and learns of d through this answer. As the answer is not
  // empty, the client has not caught up yet.
  EXPECT_EQ(resume(81, 3).actions, u"[{\"method\":\"d\",\"result\":4,\"seq\":4}]");
  // With d acknowledged nothing is left, so from here on socket 81 takes the pushes, as e shows.
  EXPECT_EQ(resume(81, 4).actions, u"[]");
  RouteAction({conn}, u"e", u"5");
  EXPECT_EQ(writer.Writes().back(), pushed(81, u"e", 5));
  // On the socket that takes the pushes a resume only acknowledges.
  EXPECT_EQ(resume(81, 4).actions, u"[]") << "e was pushed here already";
  // Acknowledging 4 does not cover e, which is number 5. It was pushed but stays kept in case the
  // socket dies before the client handles it.
  EXPECT_NE(test_seams::KeptAction(conn, 0), nullptr);
  EXPECT_EQ(resume(81, 5).actions, u"[]");
  EXPECT_EQ(test_seams::KeptAction(conn, 0), nullptr) << "acknowledged and forgotten";

  // Another socket takes it over while the first is still open (a reload whose old socket has not closed yet):
  // the pushes go to the newest, and the old one's closing no longer concerns the connection.
  EXPECT_EQ(resume(82, 5).actions, u"[]");
  RouteAction({conn}, u"f", u"6");
  EXPECT_EQ(writer.Writes().back(), pushed(82, u"f", 6));
  // The four writes are a, b, e and f. c and d reached the client only inside resume answers.
  EXPECT_EQ(writer.Count(), 4u);
  ReleaseSocketConnections(81, true);
  EXPECT_EQ(GetConnection(conn).socket, 82u);

  // The last number given out is 6, so 99 claims actions that never existed and is refused instead
  // of acknowledging everything.
  EXPECT_EQ(resume(82, 99).kind, ActionsAnswer::kBadSince);
  ActionsRequest http_resume;
  http_resume.socket = 83;
  http_resume.has_since = true;
  http_resume.resume = true;
  const ConnRef http = AddHttp();
  // Only connections opened on a socket can resume. The HTTP connection is refused and also not
  // parked, so its socket stays 0.
  EXPECT_EQ(TakeActionsOrPark(http, http_resume).kind, ActionsAnswer::kBadResume) << "a polling connection";
  EXPECT_EQ(GetConnection(http).socket, 0u);

  // Unless a socket resumes it, a connection left without one is deleted as a silent poller.
  ReleaseSocketConnections(82, true);
  // All requests so far happened at the same fake time, so the idle time is exactly this sum.
  // kResumableSocketWaitSeconds takes the place of a poll's wait.
  g_fake_ms += (kResumableSocketWaitSeconds + kSilentPollerGraceSeconds) * 1000;
  DeleteAbandonedConnections();
  EXPECT_TRUE(ConnectionExists(conn)) << "exactly the wait and the grace: not yet";
  g_fake_ms += 1;
  DeleteAbandonedConnections();
  EXPECT_FALSE(ConnectionExists(conn));
}

// With since, the mailbox can tell how many actions a client missed, because numbers go on
// counting even when the queue overflows.
TEST_F(Connections, ActionsDroppedBeforeTheyWereAcknowledgedAreCounted) {
  test_seams::SetHttpQueueLimit(2);
  const ConnRef http = AddHttp();
  // The limit of 2 leaves only numbers 4 and 5. The older 1, 2 and 3 are dropped as new ones
  // arrive.
  for (int i = 1; i <= 5; ++i) RouteAction({http}, u"m", common::IntToText(i));
  ActionsRequest request;
  request.has_since = true;
  request.since = 1;
  // The client has handled 1, so of the dropped 1, 2 and 3 it missed two. The notice comes first
  // and has no seq of its own.
  EXPECT_EQ(TakeActionsOrPark(http, request).actions,
            u"[{\"method\":\"actions_dropped\",\"result\":2},{\"method\":\"m\",\"result\":4,\"seq\":4},"
            u"{\"method\":\"m\",\"result\":5,\"seq\":5}]");
  request.since = 3;
  EXPECT_EQ(TakeActionsOrPark(http, request).actions,
            u"[{\"method\":\"m\",\"result\":4,\"seq\":4},{\"method\":\"m\",\"result\":5,\"seq\":5}]")
      << "nothing missed after 3";
}

// AnswerExpiredPolls ends the polls whose time is up and returns the milliseconds until the next
// one is due, or -1 when none has a limit.
TEST_F(Connections, AParkedRequestWithATimeLimitIsAnsweredEmptyWhenItPasses) {
  RecordingWriter writer;
  const ConnRef http = AddHttp();
  ActionsRequest request;
  request.socket = 81;
  request.wait_seconds = 2;
  request.reply_prefix = u"<";
  request.reply_suffix = u">";
  EXPECT_EQ(TakeActionsOrPark(http, request).kind, ActionsAnswer::kParked);
  EXPECT_EQ(AnswerExpiredPolls(), 2000);
  g_fake_ms += 1500;
  EXPECT_EQ(AnswerExpiredPolls(), 500);
  EXPECT_TRUE(writer.Writes().empty());
  g_fake_ms += 500;
  // At exactly 2000 ms the poll is due, unlike the deletion limits, which must be exceeded. It is
  // answered and no limit remains.
  EXPECT_EQ(AnswerExpiredPolls(), -1);
  // The empty answer still carries the request's own prefix and suffix, so the client can match it
  // to its request.
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"81:<[]>"});
  EXPECT_EQ(GetConnection(http).socket, 0u);
  // Answered by an action instead, the limit is forgotten; without since the action is not kept.
  request.wait_seconds = 1000;  // capped at the longest wait
  EXPECT_EQ(TakeActionsOrPark(http, request).kind, ActionsAnswer::kParked);
  // 1000 s were asked for, but the time to the next answer shows that kMaxPollWaitSeconds applies.
  EXPECT_EQ(AnswerExpiredPolls(), kMaxPollWaitSeconds * 1000);
  RouteAction({http}, u"m", u"1");
  EXPECT_EQ(writer.Writes().back(), u"81:<[{\"method\":\"m\",\"result\":1}]>");
  EXPECT_EQ(AnswerExpiredPolls(), -1);
  EXPECT_EQ(TakeHttpActions(GetConnectionId(http)), u"");
  // A socket closed under a parked request ends it with its limit.
  EXPECT_EQ(TakeActionsOrPark(http, request).kind, ActionsAnswer::kParked);
  ReleaseSocketConnections(81, false);
  EXPECT_EQ(AnswerExpiredPolls(), -1);
}

// A connection holds one parked request at a time. When a second arrives, the first must still get
// an answer, or its client would wait for nothing.
TEST_F(Connections, AParkedRequestThatANewerOneSupersedesIsAnsweredEmptyAtOnce) {
  RecordingWriter writer;
  const ConnRef http = AddHttp();
  ActionsRequest first;
  first.socket = 81;
  first.reply_prefix = u"<1:";
  first.reply_suffix = u">";
  // Copies first before changing it, so the two requests differ in socket, wait and prefix, and
  // the recorded writes show which one was answered.
  ActionsRequest second = first;
  second.socket = 82;
  second.wait_seconds = 5;
  second.reply_prefix = u"<2:";
  EXPECT_EQ(TakeActionsOrPark(http, first).kind, ActionsAnswer::kParked);
  EXPECT_TRUE(writer.Writes().empty());
  EXPECT_EQ(TakeActionsOrPark(http, second).kind, ActionsAnswer::kParked);
  EXPECT_EQ(writer.Writes(), std::vector<std::u16string>{u"81:<1:[]>"}) << "the first is answered, empty";
  EXPECT_EQ(GetConnection(http).socket, 82u);
  // The newer one is the one an action answers.
  RouteAction({http}, u"m", u"1");
  EXPECT_EQ(writer.Writes().back(), u"82:<2:[{\"method\":\"m\",\"result\":1}]>");
  EXPECT_EQ(AnswerExpiredPolls(), -1) << "its time limit went with it";
}

// One thread polls while this one routes 20000 actions. Taking the queue and parking must be one
// step; otherwise an action could slip in between and sit in the queue behind a parked request.
TEST_F(Connections, AnActionRacingAGetActionsIsNeverStrandedInTheQueue) {
  RecordingWriter writer;
  const ConnRef http = AddHttp();
  const std::u16string id = GetConnectionId(http);
  constexpr int kActions = 20000;
  // The queue must be able to hold every action. If the limit dropped some, the total at the end
  // would fall short for a reason unrelated to the race.
  test_seams::SetHttpQueueLimit(kActions);
  std::atomic<int> delivered{0};
  std::atomic<bool> routing{true};
  std::thread poller([&] {
    while (routing) {
      const std::u16string taken = TakeHttpActionsOrPark(http, 80);
      if (!taken.empty()) {
        // Each action has the method x, and no other x occurs in the JSON text, so counting the
        // letter counts the actions.
        delivered += static_cast<int>(std::count(taken.begin(), taken.end(), u'x'));
        continue;
      }
      // Parked: wait until an action answers the request, as the client's next request would.
      while (routing && GetConnection(http).auto_actions_get) std::this_thread::yield();
    }
  });
  int out_of_order = 0;
  size_t pushed = 0;
  for (int i = 0; i < kActions; ++i) {
    RouteAction({http}, u"x", u"1");
    // Only this thread routes, so a higher write count means that the action just routed answered
    // a parked request. An unchanged count means it was queued for the poller.
    const size_t writes = writer.Count();
    if (writes == pushed) continue;
    pushed = writes;
    // The request was parked, so every earlier action was already answered: none may wait in the queue.
    if (delivered != i) ++out_of_order;
    // Counts the action that was pushed. The poller adds what it took before it can park again, so
    // at a push delivered should already hold all i earlier actions.
    ++delivered;
  }
  // Must come before the join, because both loops in the poller end only on this flag.
  routing = false;
  poller.join();
  const std::u16string left = TakeHttpActions(id);
  const int queued = static_cast<int>(std::count(left.begin(), left.end(), u'x'));
  // Taken, pushed and left over must add up to exactly 20000: fewer means an action was lost, more
  // means one was delivered twice.
  EXPECT_EQ(delivered + queued, kActions);
  EXPECT_EQ(out_of_order, 0) << "an action answered a parked request while older ones were stranded in the queue";
}

// The recipients are the connections whose user is in the chat and in the channel, listed in
// registry order and not in the order of joining.
TEST_F(Connections, ChannelRecipientsAreLiveMembersInRegistryOrder) {
  // Connections of z, a, m (in that order) plus one without user; members joined in another order.
  std::vector<ConnRef> conns;
  // Registration order is z, a, m, q. It is neither alphabetical nor the joining order below, so a
  // list sorted either way would fail.
  for (const auto* name : {u"z", u"a", u"m", u"q"}) {
    conns.push_back(AddHttp());
    ConnectUser(conns.back(), name);
  }
  const ConnRef no_user = AddHttp();
  for (const auto* name : {u"m", u"a", u"z", u"outsider"}) AddUserChannel(name, u"main");
  AddUserChannel(u"q", u"other");
  const LogicalConnectionsRef expected{conns[0], conns[1], conns[2]};
  EXPECT_EQ(*ChannelRecipients(u"main"), expected);
  // Adds 50 members without a connection, which makes 54 members against five connections. Neither
  // the recipients nor their order may change.
  for (int i = 0; i < 50; ++i) AddUserChannel(u"member" + std::u16string(1, static_cast<char16_t>(u'A' + i)), u"main");
  EXPECT_EQ(*ChannelRecipients(u"main"), expected);
  EXPECT_TRUE(ChannelRecipients(u"empty")->empty());

  // A user that has left the chat receives nothing.
  DeleteOnlineUser(u"a");
  // The connection of a still exists, but its user is no longer in the chat, so it drops out while
  // z and m keep their order.
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{conns[0], conns[2]}));
  (void)no_user;
}

// The recipients of a channel are kept between askings; each kind of change must show at the very next asking.
TEST_F(Connections, ChannelRecipientsAskedRightAfterEachKindOfChangeShowIt) {
  struct Case {
    const char* change;
    // Whether the user joins the channel before the first asking, and so also whether one
    // recipient is expected then.
    bool member_before;
    std::function<void(const ConnRef& conn, const std::u16string& user, const std::u16string& channel)> apply;
    bool receives_after;
  };
  const Case cases[] = {
      {"joins the channel", false, [](auto&, auto& user, auto& channel) { AddUserChannel(user, channel); }, true},
      {"leaves the channel", true, [](auto&, auto& user, auto& channel) { RemoveUserChannel(user, channel); }, false},
      {"leaves every channel", true, [](auto&, auto& user, auto&) { RemoveUserFromAllChannels(user); }, false},
      {"connection lets its user go", true, [](auto& conn, auto&, auto&) { UnsetConnectionUser(conn); }, false},
      {"connection deleted", true, [](auto& conn, auto&, auto&) { DeleteConnection(conn); }, false},
      {"user leaves the chat", true, [](auto&, auto& user, auto&) { DeleteOnlineUser(user); }, false},
      {"connection takes a member's user", true,
       [](auto& conn, auto& user, auto&) {
         // Takes the user while conn still holds it, so the user keeps a connection when conn is
         // deleted and the channel still has one recipient.
         const ConnRef other = AddHttp();
         SetConnectionUser(other, SearchOnlineUser(user));
         DeleteConnection(conn);
       },
       true},
      {"memberships emptied by a restart", true,
       [](auto&, auto&, auto&) {
         // The restart empties all memberships. The user is still connected, so only the change in
         // the memberships can make the recipient disappear.
         StopMembershipsRegistry();
         StartMembershipsRegistry();
       },
       false},
      {"users in the chat emptied by a restart", true,
       [](auto&, auto&, auto&) {
         StopOnlineUsersRegistry();
         StartOnlineUsersRegistry();
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::u16string user = u"user" + std::u16string(1, static_cast<char16_t>(u'a' + n));
    // Each case gets its own user and channel, usera with channela, then userb with channelb, so
    // nothing carries over. The letter advances here, after both names have used it.
    const std::u16string channel = u"channel" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
    const ConnRef conn = AddHttp();
    ConnectUser(conn, user);
    if (c.member_before) AddUserChannel(user, channel);
    // This first asking also makes sure there is a kept list when the change is applied. Without
    // it the second asking would prove nothing about stale lists.
    EXPECT_EQ(ChannelRecipients(channel)->size(), c.member_before ? 1u : 0u) << c.change;
    c.apply(conn, user, channel);
    EXPECT_EQ(ChannelRecipients(channel)->size(), c.receives_after ? 1u : 0u) << c.change;
  }
}

// One user goes through joining before and after connecting, two connections at once, leaving and
// coming back, with the channel asked after each step.
TEST_F(Connections, ChannelRecipientsFollowMembershipAndConnectionChanges) {
  AddUserChannel(u"kim", u"main");  // joined before any connection carries kim
  const ConnRef first = AddHttp();
  const OnlineUserRef kim = ConnectUser(first, u"kim");
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{first}));
  AddUserChannel(u"kim", u"later");  // joined while connected
  EXPECT_EQ(*ChannelRecipients(u"later"), (LogicalConnectionsRef{first}));

  // Two connections carry kim; one lets go, the other still receives.
  const ConnRef second = AddHttp();
  SetConnectionUser(second, kim);
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{first, second}));
  UnsetConnectionUser(first);
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{second}));
  DeleteConnection(second);
  EXPECT_TRUE(ChannelRecipients(u"main")->empty());

  // Leaving, rejoining and a new connection of the same name after the old one went.
  const ConnRef third = AddTcp(8);
  ConnectUser(third, u"kim");
  RemoveUserChannel(u"kim", u"later");
  EXPECT_TRUE(ChannelRecipients(u"later")->empty());
  // kim joined main only once, at the very start. The membership outlived both earlier
  // connections, so the new connection receives without joining again.
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{third}));
  RemoveUserFromAllChannels(u"kim");
  EXPECT_TRUE(ChannelRecipients(u"main")->empty());
  AddUserChannel(u"kim", u"main");
  EXPECT_EQ(*ChannelRecipients(u"main"), (LogicalConnectionsRef{third}));
}

// The filter goes by the state, not by the user. b is waiting and left out, and a comes before c
// although c connected first.
TEST_F(Connections, AllReferencesInChatAreThoseInState9InOrder) {
  const ConnRef a = AddHttp();
  const ConnRef b = AddTcp(3);
  const ConnRef c = AddHttp();
  ConnectUser(c, u"c");
  ConnectUser(a, u"a");
  SetConnectionAuthState(b, kAuthWaiting);
  EXPECT_EQ(GetAllConnectionsReferences(true), (LogicalConnectionsRef{a, c}));
  EXPECT_EQ(GetAllConnectionsReferences(false), (LogicalConnectionsRef{a, b, c}));
  UnsetConnectionUser(a);
  EXPECT_EQ(GetAllConnectionsReferences(true), (LogicalConnectionsRef{c}));
}

// A stop must detach connections from their users, because the registries of users stop afterwards
// and their records go with them.
TEST_F(Connections, StoppingTakesVirtualUsersOutAndResetsTheirConnections) {
  const ConnRef in_chat = AddTcp(4);
  ConnectUser(in_chat, u"vic");
  const ConnRef waiting = AddHttp();
  SetConnectionAuthState(waiting, kAuthWaiting);
  const ConnRef refused = AddHttp();
  SetConnectionAuthState(refused, 17);
  ForgetRecorded();
  StopConnectionsRegistry();
  // The other registries stop after it; the connections no longer refer to anything there.
  StopOnlineUsersRegistry();
  StopUsersRegistry();
  EXPECT_EQ(TheRecorder().Summary().front(), "command:vic");
  EXPECT_EQ(GetConnectionUser(in_chat), nullptr);
  EXPECT_EQ(GetConnectionAuthState(in_chat), kAuthUserLeft);
  // A waiting connection is reset even though it has no user. The refusal 17 below stays, as it
  // does with UnsetConnectionUser.
  EXPECT_EQ(GetConnectionAuthState(waiting), kAuthUserLeft);
  EXPECT_EQ(GetConnectionAuthState(refused), 17);
  EXPECT_EQ(ConnectionsCount(), 3u) << "connections outlive a stop";
  // Starts in the reverse order of stopping: users, then users in the chat, then the connections
  // that refer to them.
  StartUsersRegistry();
  StartOnlineUsersRegistry();
  StartConnectionsRegistry();
  EXPECT_EQ(SearchConnectionByUserName(u"vic"), nullptr);
}

}  // namespace
}  // namespace state_test
