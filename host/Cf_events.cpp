#include "host/Cf_events.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "common/Image_store.h"
#include "common/Json_writer.h"
#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "host/Cf_functions.h"
#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "state/Action_outlet.h"
#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace host {
namespace {

using Members = common::JsonMembers;

constexpr char16_t kFailurePrefix[] = u"Произошла ошибка при обработке события";

// ---- Actions ----

// The members of an action as JSON text without braces: keys ascending, values quoted (empty ones null), the last
// one raw when asked.
std::u16string BuildMembers(const Members& members, bool last_value_raw = false) {
  return common::BuildJsonMembers(members, last_value_raw);
}

void SendToConnections(const state::LogicalConnectionsRef& connections, const std::u16string& name,
                       const std::u16string& members) {
  state::DeliverActionToConnections(connections, name, members);
}

void SendToChannel(const std::u16string& channel, const std::u16string& name, const Members& members) {
  SendToConnections(*state::ChannelRecipients(channel), name, BuildMembers(members));
}

void SendToUsersInChat(const std::u16string& name, const Members& members) {
  SendToConnections(state::GetAllConnectionsReferences(true), name, BuildMembers(members));
}

std::u16string Unsigned(int32_t value) {
  return common::IntToText(static_cast<uint32_t>(value));
}

// ---- Channel counts ----

// A channel in which a virtual user of the plug-in sits is watched, and the memberships know all its members: its
// count is their number. (The host's channel information carries no count, so it never sets one.)
void RecountChannelUsers(const std::u16string& channel) {
  state::SetChannelUsersOnline(channel, static_cast<uint32_t>(state::CountChannelUsers(channel)));
}

// ---- Watchers ----

// The channel's watcher has left it (or the chat): another virtual user of the plug-in still in the channel takes
// the watch over, so its events stay mirrored. With none left, the channel is not watched any more and its
// memberships, which nobody keeps current from now on, are dropped; the next virtual user to join becomes the
// watcher and reads the members from the host again.
void HandOverWatch(const std::u16string& channel, const std::u16string& leaver) {
  state::RemoveChannelWatcher(channel);
  const auto members = state::GetChannelUsers(channel);
  for (const auto& member : members) {
    if (member == leaver) continue;
    if (state::ConnectionExists(state::SearchConnectionByUserName(member))) {
      state::AddChannelWatcher(member, channel);
      return;
    }
  }
  // The count stays at the last one known: every member but the one who left.
  const auto others = std::count_if(members.begin(), members.end(), [&](const auto& m) { return m != leaver; });
  state::SetChannelUsersOnline(channel, static_cast<uint32_t>(others));
  for (const auto& member : members) state::RemoveUserChannel(member, channel);
}

// ---- Handlers ----

// 1078: a user has entered the chat.
void OnUserEntered(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  const std::u16string ip = reader.ReadString();
  const int32_t sex = reader.ReadInt32();
  state::UserRef user = state::SearchUser(name);
  if (!user) {
    // A name the registry does not know (the host may report the entry before the registration, or the user was
    // registered after the cache load): registered from the event's own fields, so the user is never nameless.
    state::AddUser(name, u"0", ip, sex != 0 ? 1 : 0, 0);
    user = state::SearchUser(name);
  }
  const CFUserInfo info = GetUserInfo(name);
  const state::OnlineUserRef online = state::AddOnlineUser(user, info.state, info.extra_text1, info.extra_text2,
                                                           info.extra_flag != 0, info.extra_number);
  state::UpdateUser(user, info.computer_id, info.ip, info.sex != 0 ? 1 : 0);
  const state::AuthRequestRef request = state::SearchAuthRequest(name);
  if (state::AuthRequestExists(request)) {
    const state::ConnRef conn = state::GetAuthRequestConnection(request);
    state::SetConnectionUser(conn, online);
    state::SetConnectionAuthState(conn, state::kAuthInChat);
    state::DeleteAuthRequest(request);
  }
  SendToUsersInChat(u"user_connect", {{u"ip", ip}, {u"name", name}, {u"sex", Unsigned(sex)}});
}

// 1079: a user has left the chat.
void OnUserLeft(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  const state::StringList channels = state::GetUserChannels(name);
  for (const auto& channel : channels)
    if (state::IsChannelWatcher(name, channel)) HandOverWatch(channel, name);
  state::RemoveUserFromAllChannels(name);
  for (const auto& channel : channels)
    if (state::IsChannelWatched(channel)) RecountChannelUsers(channel);
  const state::ConnRef conn = state::SearchConnectionByUserName(name);
  if (state::ConnectionExists(conn)) state::UnsetConnectionUser(conn);
  state::DeleteOnlineUser(name);
  SendToUsersInChat(u"user_disconnect", {{u"user", name}});
}

// 1081: a user has registered.
void OnUserRegistered(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  const std::u16string ip = reader.ReadString();
  const int32_t sex = reader.ReadInt32();
  state::AddUser(name, u"0", ip, sex != 0 ? 1 : 0, 0);
}

// 1090: the host refused to let a virtual user in.
void OnAuthorizationRefused(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  const int32_t reason = reader.ReadInt32();
  const state::AuthRequestRef request = state::SearchAuthRequest(name);
  const state::ConnRef conn = state::GetAuthRequestConnection(request);
  state::DeleteAuthRequest(request);
  state::SetConnectionAuthState(conn, static_cast<int32_t>(static_cast<uint32_t>(reason) + state::kAuthRefusedBase));
  state::UnsetConnectionUser(conn);
}

// 1072: a user has joined a channel.
void OnUserJoinedChannel(BufferReader& reader) {
  const std::u16string receiver = reader.ReadString();
  const std::u16string channel = reader.ReadString();
  if (!state::IsChannelWatcher(receiver, channel)) return;
  const std::u16string user = reader.ReadString();
  reader.SkipString();
  reader.SkipInt32();
  state::AddUserChannel(user, channel);
  RecountChannelUsers(channel);
  SendToChannel(channel, u"user_channel_connect", {{u"channel", channel}, {u"user", user}});
}

// 1073: a user has left a channel.
void OnUserLeftChannel(BufferReader& reader) {
  const std::u16string receiver = reader.ReadString();
  const std::u16string channel = reader.ReadString();
  if (!state::IsChannelWatcher(receiver, channel)) return;
  const std::u16string user = reader.ReadString();
  // When the watcher itself left, the watch passed on while its copy was handled; the copy of the same event
  // that the new watcher receives afterwards finds the user gone and changes nothing.
  if (!state::IsUserInChannel(user, channel)) return;
  SendToChannel(channel, u"user_channel_disconnect", {{u"channel", channel}, {u"user", user}});
  state::RemoveUserChannel(user, channel);
  RecountChannelUsers(channel);
  if (user == receiver) HandOverWatch(channel, user);
}

state::Channel ToChannel(const CFChannelInfo& info) {
  state::Channel channel;
  channel.name = info.name;
  channel.topic = info.topic;
  channel.topic_author = info.topic_author;
  channel.greeting = info.greeting;
  channel.topic_time = static_cast<int32_t>(info.topic_time);
  channel.info_number = info.info_number;
  channel.users_online = info.users_online;
  channel.info_flag = info.info_flag != 0;
  channel.visible = info.visible != 0;
  channel.access = info.access != 0;
  return channel;
}

// 1062: a virtual user of the plug-in has joined a channel.
void OnVirtualUserJoinedChannel(BufferReader& reader) {
  const std::u16string user = reader.ReadString();
  const std::u16string channel = reader.ReadString();
  reader.SkipString();
  reader.SkipString();
  const state::ConnRef conn = state::SearchConnectionByUserName(user);
  const state::ChannelRef entry = state::SearchChannel(channel);
  StringList members;
  if (!state::IsChannelWatched(channel)) {
    state::AddChannelWatcher(user, channel);
    const CFChannelInfo info = GetChannelInfo(channel);
    members = GetChannelMembers(user, channel);
    for (const auto& name : members) state::AddUserChannel(name, channel);
    state::Channel record = ToChannel(info);
    record.users_online = static_cast<uint32_t>(state::CountChannelUsers(channel));
    state::SetChannel(entry, record);
  } else {
    state::AddUserChannel(user, channel);
    RecountChannelUsers(channel);
    members = state::GetChannelUsers(channel);
  }
  const state::Channel record = state::GetChannel(entry);
  // Names are escaped for JSON, so a name with a quote or backslash cannot break the array.
  const std::u16string users = u"[" + common::JoinQuotedJson(members) + u"]";
  state::DeliverAction(
      conn, u"virtual_user_channel_connect",
      BuildMembers({{u"channel", channel}, {u"greeting", record.greeting}, {u"topic", record.topic}, {u"users", users}},
                   true),
      false);
}

// 1070: a public message in a channel.
void OnPublicMessage(BufferReader& reader) {
  // Every virtual user in the channel gets its own copy of the message and only the watcher's is handled: the
  // others end after reading two names. The names are the call's own: a thread-local string would tie the
  // library's unload to the end of the host's thread (see docs/ARCHITECTURE.md, "Threads").
  std::u16string receiver;
  std::u16string channel;
  reader.ReadStringInto(receiver);
  const size_t sender_at = reader.Position();
  reader.SkipString();
  reader.SkipString();
  reader.SkipInt32();
  reader.ReadStringInto(channel);
  if (!state::IsChannelWatcher(receiver, channel)) return;
  const std::u16string sender = reader.StringAt(sender_at);
  const int32_t mode = reader.ReadInt32();
  const std::u16string message = reader.ReadString();
  const auto image_size = static_cast<uint32_t>(reader.ReadInt32());
  std::u16string image;
  // An announced picture longer than the rest of the buffer is not stored; the text still goes out.
  if (image_size != 0 && image_size <= reader.Remaining())
    image = common::SaveMessageImage(reader.ReadBytes(image_size), image_size);
  Members members{{u"channel", channel}, {u"message", message}, {u"mode", Unsigned(mode)}, {u"sender", sender}};
  if (!image.empty()) members[u"image"] = image;
  SendToChannel(channel, u"public_mess", members);
}

// 1071: a channel's topic has changed.
void OnTopicChanged(BufferReader& reader) {
  const std::u16string receiver = reader.ReadString();
  const std::u16string channel = reader.ReadString();
  if (!state::IsChannelWatcher(receiver, channel)) return;
  const std::u16string author = reader.ReadString();
  reader.SkipString();
  reader.SkipInt32();
  const std::u16string topic = reader.ReadString();
  const auto now = static_cast<int32_t>(platform::NowUnixSeconds());
  state::SetChannelTopic(channel, topic, author, now);
  SendToChannel(
      channel, u"channel_topic_changed",
      {{u"channel", channel}, {u"timestamp", common::IntToText(now)}, {u"topic", topic}, {u"topic_editor", author}});
}

// 1076: a user's icon (sex) has changed.
void OnIconChanged(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  reader.SkipString();
  reader.SkipInt32();
  const int32_t sex = reader.ReadInt32();
  state::SetOnlineUserSex(name, static_cast<uint32_t>(sex));
  SendToUsersInChat(u"user_sex_changed", {{u"sex", Unsigned(sex)}, {u"user", name}});
}

// 1077: a user's status text has changed.
void OnStatusChanged(BufferReader& reader) {
  const std::u16string name = reader.ReadString();
  reader.SkipString();
  reader.SkipInt32();
  const std::u16string text = reader.ReadString();
  state::SetOnlineUserState(name, text);
  SendToUsersInChat(u"user_state_changed", {{u"state", text}, {u"user", name}});
}

struct Handler {
  int32_t code;
  void (*run)(BufferReader&);
  const char16_t* failure;  // the suffix after kFailurePrefix; null for 1081, whose template is translated
};

const Handler kHandlers[] = {
    {kEventVirtualUserJoinedChannel, OnVirtualUserJoinedChannel,
     u" входа виртуального пользователя в канал. Ошибка: \"%s\""},
    {kEventPublicMessage, OnPublicMessage, u" получения опубликованного сообщения. Ошибка: \"%s\""},
    {kEventTopicChanged, OnTopicChanged, u" изменения темы канала. Ошибка: \"%s\""},
    {kEventUserJoinedChannel, OnUserJoinedChannel, u" входа пользователя в канал. Ошибка: \"%s\""},
    {kEventUserLeftChannel, OnUserLeftChannel, u" выхода пользователя из канала. Ошибка: \"%s\""},
    {kEventIconChanged, OnIconChanged, u" изменения иконки пользователя. Ошибка: \"%s\""},
    {kEventStatusChanged, OnStatusChanged, u" изменения статуса пользователя. Ошибка: \"%s\""},
    {kEventUserEnteredChat, OnUserEntered, u" входа пользователя в чат. Ошибка: \"%s\""},
    {kEventUserLeftChat, OnUserLeft, u" выхода пользователя из чата. Ошибка: \"%s\""},
    {kEventUserRegistered, OnUserRegistered, nullptr},
    {kEventAuthorizationRefused, OnAuthorizationRefused, u" неудачной авторизации пользователя. Ошибка: \"%s\""},
};

}  // namespace

void HandleHostEvent(int32_t code, const uint8_t* buffer, size_t size) {
  for (const auto& handler : kHandlers) {
    if (handler.code != code) continue;
    std::u16string error;
    try {
      BufferReader reader(buffer, size);
      handler.run(reader);
      return;
    } catch (const std::exception& e) {
      error = platform::Utf8ToUtf16(e.what());
    } catch (...) {
      // A host event's handler: whatever it throws becomes the event's logged failure, never the host's problem.
      error = u"unknown error";
    }
    const std::u16string pattern = handler.failure ? std::u16string(kFailurePrefix) + handler.failure
                                                   : common::Translate(u"OnUserRegisteredError");
    throw EventError(platform::Utf16ToUtf8(common::FormatText(pattern, {error})));
  }
}

void DispatchHostEvent(int32_t code, const uint8_t* buffer, int32_t size) {
  try {
    HandleHostEvent(code, buffer, size > 0 ? static_cast<size_t>(size) : 0);
  } catch (const std::exception& e) {
    common::Notify(platform::Utf8ToUtf16(e.what()), false, common::kCategoryEvents, common::kLevelWarn);
  } catch (...) {
    // Called from the host's event export: nothing may cross into the host.
  }
}

}  // namespace host
