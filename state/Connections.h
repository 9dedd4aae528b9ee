// The client connections registry: one LogicalConnection per client that opened one with conn_init, in the order
// opened, indexed by id, by socket and by user name. References (ConnRef) stay safe after the lock is released:
// a deleted connection answers ConnectionExists false and every operation treats it as "none".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "state/Connection_admission.h"
#include "state/Mailbox.h"
#include "state/Refs.h"

namespace state {

// AuthState: what became of the connection's virtual user; 10 + c is a refusal with the server's reason code c.
enum : int32_t {
  kAuthUserLeft = 6,
  kAuthNoUser = 7,
  kAuthWaiting = 8,
  kAuthInChat = 9,
  kAuthRefusedBase = 10,
};

enum : int32_t { kTransportTcp = 0, kTransportHttp = 1 };

struct LogicalConnection {
  uint32_t socket = 0;  // 0 = none
  std::u16string id;
  std::u16string app_name;
  std::u16string ip;
  OnlineUserRef user;            // none when the connection has no virtual user
  uint32_t connection_time = 0;  // seconds since 1970
  uint32_t last_action = 0;      // seconds since 1970, for display; idleness is measured on a monotonic clock
  int32_t auth_state = kAuthNoUser;
  int32_t transport = kTransportTcp;
  bool auto_actions_get = false;
  std::u16string user_name;  // the user's name when the copy was made; empty when there is no live user
};
using LogicalConnections = std::vector<LogicalConnection>;
// References in registry order.
using LogicalConnectionsRef = std::vector<ConnRef>;

// ---- Lifecycle -----------------------------------------------------------------------------------------------
// Byte budgets of the kept actions: what one connection may keep (its oldest dropped past it) and what all
// connections together may hold (past it the largest queues lose their oldest actions first).
inline constexpr size_t kDefaultHttpQueueBytes = 8u << 20;
inline constexpr size_t kDefaultHttpQueuesTotalBytes = 128u << 20;

// The operator's rules for the connections of one run of serving, from the settings: the limits on logical
// connections, the most actions one connection keeps (at least 1) and the byte budgets above. A zero keeps the
// default.
struct ConnectionRules {
  ConnectionLimits limits;
  size_t queue_limit = kDefaultHttpQueueLimit;
  size_t queue_bytes = kDefaultHttpQueueBytes;
  size_t queues_total_bytes = kDefaultHttpQueuesTotalBytes;
};

// The list outlives a stop. Start gives the registry the rules of the run it starts; stop sets them back to the
// defaults. Stop takes every virtual user of a connection in the chat out of it (command 1002, after the lock is
// released), then resets each connection that had a user to none with state 6. Call it once the listener threads
// have ended and before the other registries are stopped.
void StartConnectionsRegistry(const ConnectionRules& rules = {});
void StopConnectionsRegistry();
bool ConnectionsRegistryStarted();

// ---- Creation and identity -----------------------------------------------------------------------------------
// 128 secure random bits as 32 upper-case hexadecimal digits (uniqueness is ensured by AddConnection).
std::u16string GenerateConnectionId();
// Appends a connection (state 7, no user, both times now) under an id unused in the registry and answers the id.
std::u16string AddConnection(const std::u16string& app_name, const std::u16string& ip, uint32_t socket,
                             bool auto_actions_get, int32_t transport);
bool ConnectionExists(const ConnRef& conn);
// A request that names a connection, in one taking of the lock: the connection with that id (none when there is
// none), its last action set to now (the windows are told), and its state at that moment.
struct AdmittedRequest {
  ConnRef conn;
  int32_t auth_state = kAuthNoUser;
};
AdmittedRequest AdmitRequest(const std::u16string& conn_id);
bool ConnectionIdExists(const std::u16string& conn_id);
size_t ConnectionsCount();

// ---- Searches: the first match in registry order, or none -------------------------------------------------------
ConnRef SearchConnectionById(const std::u16string& conn_id);
ConnRef SearchConnectionBySocket(uint32_t socket);
// Compares with the name of the connection's live user (the empty text when there is none).
ConnRef SearchConnectionByUserName(const std::u16string& name);

// ---- Lists ---------------------------------------------------------------------------------------------------
// Connections whose live user is a member of channel, as kept between changes: shared rather than copied, so a
// message to a channel of a thousand connections copies no thousand references. Never null.
using SharedRecipients = std::shared_ptr<const LogicalConnectionsRef>;
SharedRecipients ChannelRecipients(const std::u16string& channel);
// Every connection, or with only_in_chat every connection in state 9.
LogicalConnectionsRef GetAllConnectionsReferences(bool only_in_chat);
LogicalConnections GetAllConnections();

// ---- Field access (none: nothing done, neutral answer) -----------------------------------------------------------
LogicalConnection GetConnection(const ConnRef& conn);
std::u16string GetConnectionId(const ConnRef& conn);
std::u16string GetConnectionIp(const ConnRef& conn);
OnlineUserRef GetConnectionUser(const ConnRef& conn);
std::u16string GetConnectionUserName(const ConnRef& conn);
int32_t GetConnectionAuthState(const ConnRef& conn);      // 7 for none
bool GetConnectionUserOnlineStatus(const ConnRef& conn);  // state 8 or 9
void UpdateConnectionLastAction(const ConnRef& conn);
void SetConnectionSocket(const ConnRef& conn, uint32_t socket);
void SetConnectionAutoActionsGet(const ConnRef& conn, bool auto_actions_get);
void SetConnectionUser(const ConnRef& conn, const OnlineUserRef& online_user);
// Stores the state and sends "user_auth_state" with its decimal text to the connection.
void SetConnectionAuthState(const ConnRef& conn, int32_t state);
// Only when the connection's user is live: user := none and state 6. Otherwise nothing changes.
void UnsetConnectionUser(const ConnRef& conn);

// ---- Users and removal -----------------------------------------------------------------------------------------
// These may issue command 1002 on the host thread; they never do so while holding the registry lock, and a
// caller must not hold it either.
void DisconnectUser(const ConnRef& conn);
void FullyDeleteConnectionUser(const ConnRef& conn);
void DeleteConnection(const ConnRef& conn);
void DeleteConnectionById(const std::u16string& conn_id);
// Deletes the HTTP connections without socket idle for more than 300 seconds, and the silent pollers (below);
// nothing while not started.
void DeleteExpiredConnections();
// A client that long-polls (its latest get_actions had a wait above 0) polls again as soon as an answer comes: when
// it has neither polled again nor held a socket for that wait plus this grace since its latest request, it is gone
// (a closed tab, a killed browser) and its connection is deleted as by conn_close, so that its virtual user leaves
// the chat within about a minute instead of the 300 s of idleness. Clients that poll without a wait keep the 300 s.
inline constexpr int64_t kSilentPollerGraceSeconds = 30;
// A resumable raw TCP or WebSocket connection whose socket closed counts as a poller with this wait: unless a new
// socket resumes it within this plus kSilentPollerGraceSeconds, it is deleted as by conn_close.
inline constexpr int64_t kResumableSocketWaitSeconds = 30;
// An HTTP connection that never asked for a user (no user_connect or user_reg) and has no socket is deleted when it
// made no request for this long, so that a flood of conn_init holds the connection table for a minute, not for
// the 300 s of idleness.
inline constexpr int64_t kUnusedConnectionSeconds = 60;
// How often the core deletes abandoned connections (silent pollers, unused connections) while serving.
inline constexpr uint32_t kAbandonedSweepMs = 5000;
// Deletes the silent pollers and the unused connections; nothing while not started.
void DeleteAbandonedConnections();

// ---- Transport support -----------------------------------------------------------------------------------------
// A client socket has closed: every connection bound to it is deleted (delete_connections, the raw TCP listener)
// or loses the socket and its parked get_actions (the HTTP listener). A resumable connection is never deleted
// here: it loses the socket and waits to be resumed (TakeActionsOrPark).
void ReleaseSocketConnections(uint32_t socket, bool delete_connections);

// ---- Mailboxes: each connection's kept actions and parked get_actions (state/Mailbox.h) --------------------------
// The byte budgets of the run under way (ConnectionRules).
size_t HttpQueueBytesLimit();
size_t HttpQueuesTotalBytesLimit();

// Puts one action (value: a complete JSON value) into the mailbox of each live connection of the list, in list
// order, under one taking of the lock. Each gets the connection's next sequence number. A connection whose socket
// takes pushes (a raw TCP client, or a parked get_actions, which is answered and unparked) has it written through
// the installed writer; an action that is not written, or that a parked get_actions with since answered, stays
// kept for the next get_actions.
void RouteAction(const LogicalConnectionsRef& connections, const std::u16string& name, const std::u16string& value);

// A get_actions as the registry sees it.
struct ActionsRequest {
  uint32_t socket = 0;  // the socket it came on
  bool has_since = false;
  uint64_t since = 0;
  int64_t wait_seconds = -1;  // -1: no time limit (capped at kMaxPollWaitSeconds)
  // With since, from a raw TCP or WebSocket client: the connection becomes resumable (below) and is bound to this
  // socket, taken over from the socket it was bound to before.
  bool resume = false;
  // With since or wait, a parked request is answered as reply_prefix + "[...]" + reply_suffix; any parked request
  // that a newer one supersedes is answered reply_prefix + "[]" + reply_suffix.
  std::u16string reply_prefix;
  std::u16string reply_suffix;
};
struct ActionsAnswer {
  enum Kind { kNow, kParked, kBadSince, kBadResume };
  Kind kind = kNow;
  std::u16string actions;  // with kNow: the JSON array to answer ("[]" when nothing is due)
};
// get_actions in one step under the lock. Without since: the kept actions as "[a,b]", taken out of the mailbox.
// With since: the actions up to it are acknowledged (forgotten), and the kept actions after it are answered with
// their numbers and stay kept. Either way an answer is one page (kActionsPageUnits): the oldest actions that fit,
// the rest left for the next get_actions. When nothing is due the request parks: the connection is bound to socket and
// takes the next action there. An action routed meanwhile therefore either is in the answer or finds the request
// parked; it is never left kept behind a parked request. A connection bound to a raw TCP socket is never moved:
// a request from another socket answers "[]" at once and changes nothing. A connection gone answers kNow with
// the empty text.
ActionsAnswer TakeActionsOrPark(const ConnRef& conn, const ActionsRequest& request);
// TakeActionsOrPark without since or wait: the array, or the empty text when the request parked.
std::u16string TakeHttpActionsOrPark(const ConnRef& conn, uint32_t socket);
// The kept actions of the connection with that id as "[a,b]", one page of them, taken out of its mailbox; the empty
// text for none.
std::u16string TakeHttpActions(const std::u16string& conn_id);
// Answers every parked get_actions whose time limit has passed with an empty array and its id, through the
// writer. Returns the milliseconds until the next limit, or -1 when no parked request has one.
int64_t AnswerExpiredPolls();
// A socket that the server is about to close on its own accord: every get_actions parked on it is answered with an
// empty array and its id, through the writer, and unparked, so that its client sees an answer rather than a cut.
void AnswerParkedPollsOfSocket(uint32_t socket);

// ---- Window notifications ----------------------------------------------------------------------------------------
enum ConnectionChange : int32_t {
  kConnectionAdded = 0,
  kConnectionDeleting = 1,
  kConnectionUserSet = 2,
  kConnectionUserUnset = 3,
  kConnectionAuthStateChanged = 4,
  kConnectionLastActionUpdated = 5,
};

// Implemented by the connections window and the main window. Calls arrive on the main thread, in the order of
// the changes, each with a copy of the record as it was at the change; a call never runs while a registry lock
// is held by the thread that made the change waiting for it.
class ConnectionsObserver {
 public:
  virtual ~ConnectionsObserver() = default;
  virtual void ConnectionsChanged(ConnectionChange /*change*/, const LogicalConnection& /*record*/) {}
  virtual void ConnectionsCountChanged(size_t /*count*/) {}
};
// Called on the main thread when a window is created (observer) and destroyed (nullptr). Changes made while no
// observer is set are not kept for later.
void SetConnectionsWindowObserver(ConnectionsObserver* observer);  // receives ConnectionsChanged
void SetMainWindowObserver(ConnectionsObserver* observer);         // receives ConnectionsCountChanged

}  // namespace state
