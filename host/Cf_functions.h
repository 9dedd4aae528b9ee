// Queries to the host (data requests) and commands to it, each with its exact buffer, and the records built from
// the host's replies. Queries run on the host thread; commands 1001, 1020, 1026 and 1027 on the calling thread, and
// 1002 always on the host thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct CFUser {
  std::u16string name;
  std::u16string ip;
  bool sex = false;  // the host's int32 is non-zero
};
using CFUsersList = std::vector<CFUser>;

struct CFChannelShortInfo {
  std::u16string name;
  std::u16string topic;
  uint32_t users_online = 0;
};
using CFChannelsList = std::vector<CFChannelShortInfo>;

struct CFUserInfo {
  std::u16string ip;
  std::u16string unused_text;  // the host's second text, which nothing uses
  std::u16string computer_id;
  std::u16string state;
  std::u16string extra_text1;
  std::u16string extra_text2;
  int32_t sex = 0;
  int32_t extra_flag = 0;
  int32_t extra_number = 0;
};

// What the host tells about one channel (data id 1064), in the shape of the channels registry's record.
struct CFChannelInfo {
  std::u16string name;
  std::u16string topic;
  std::u16string topic_author;
  int64_t topic_time = 0;  // seconds since 1970-01-01
  std::u16string greeting;
  int32_t info_number = 0;
  int32_t visible = 0;    // 1 or 0
  int32_t access = 0;     // 1 or 0
  int32_t info_flag = 0;  // 1 or 0
  uint32_t users_online = 0;
  bool complete = false;  // the whole reply was read
};

using StringList = std::vector<std::u16string>;

// ---- Queries (HostGetData) ----

// 2010: the host's directory, ending with a folder separator. Empty when the host has no answer. Not caught.
std::u16string GetHostDirectory();
// 1040: every channel, in the host's order. Not caught: the cache load reports a failure.
CFChannelsList GetChannels();
// 1041: the users in the chat. A failure is logged; the entries read until then are returned.
CFUsersList GetChatUsers();
// 1042: the registered users. A failure is logged; the entries read until then are returned.
CFUsersList GetRegisteredUsers();
// 1050: whether the user's IP address is hidden. false (and a log line) on failure.
bool IsIpHidden(const std::u16string& name);
// 1062: the user's computer id. Empty (and a log line) on failure.
std::u16string GetComputerId(const std::u16string& name);
// 1063: what the host knows about a user in the chat; the fields read so far on failure (logged).
CFUserInfo GetUserInfo(const std::u16string& name);
// 1064: a channel's topic, author, date, greeting and flags; the fields read so far on failure (logged).
CFChannelInfo GetChannelInfo(const std::u16string& channel);
// 1081: the members of a channel, asked on behalf of one of the plug-in's virtual users in it; the names read so
// far on failure (logged).
StringList GetChannelMembers(const std::u16string& user, const std::u16string& channel);

// An OLE date (days since 1899-12-30, fraction = time of day) as seconds since 1970-01-01: 0.0 gives 0; other
// dates are taken to whole milliseconds and the difference to 25569.0 is cut to whole seconds, negative before
// 1970. Values that are not finite or lie outside the years 0100 to 9999 give 0.
int64_t OleDateToUnixSeconds(double ole_date);

// ---- Commands (HostProcess) ----

// 1001: logs a virtual user in; the host answers with event 1078 or 1090. Errors reach the caller.
void ConnectVirtualUser(const std::u16string& name, const std::u16string& ip, const std::u16string& password);
// 1002: takes a virtual user out of the chat. Always issued on the host thread: from any other thread the call is
// handed to the plug-in's main thread and waits for it, so the caller must hold no registry lock.
void DisconnectVirtualUser(const std::u16string& name);
// 1020: a public message; false when writing or issuing the command failed (not logged).
bool SendPublicMessage(const std::u16string& user, int32_t mode, const std::u16string& channel,
                       const std::u16string& text);
// 1026: a virtual user joins (or opens) a channel; the host answers with event 1062. A failure of the host's
// call is thrown.
void JoinChannel(const std::u16string& user, const std::u16string& channel, int32_t visible, int32_t enter_type);
// 1027: a virtual user leaves a channel. A failure of the host's call is thrown.
void LeaveChannel(const std::u16string& user, const std::u16string& channel);
// 2100: asks the host to stop this plug-in.
void RequestPluginStop();

// The exact command buffers, for the commands above and for tests.
std::vector<uint8_t> BuildConnectVirtualUserBuffer(const std::u16string& name, const std::u16string& ip,
                                                   const std::u16string& password);
std::vector<uint8_t> BuildDisconnectVirtualUserBuffer(const std::u16string& name);
std::vector<uint8_t> BuildPublicMessageBuffer(const std::u16string& user, int32_t mode, const std::u16string& channel,
                                              const std::u16string& text);
std::vector<uint8_t> BuildJoinChannelBuffer(const std::u16string& user, const std::u16string& channel, int32_t visible,
                                            int32_t enter_type);
std::vector<uint8_t> BuildLeaveChannelBuffer(const std::u16string& user, const std::u16string& channel);

}  // namespace host
