// The simulated chat's state and its changes, each returning the events a server sends for it, and the answers to
// the plug-in's data requests. One file of somewhat over 500 lines: every change reads and writes the same few
// tables, and each event's buffer layout sits beside the change that sends it.
#include "devhost/Chat.h"

#include <algorithm>

#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace devhost {

using nlohmann::json;

namespace {

std::u16string U16(const std::string& text) {
  return platform::Utf8ToUtf16(text);
}
std::string U8(const std::u16string& text) {
  return platform::Utf16ToUtf8(text);
}

// Builds an event buffer and its decoded fields side by side.
class EventBuilder {
 public:
  // The same calls fill the binary buffer and the JSON fields, so the two cannot drift apart. The
  // buffer carries no field names, which makes the order of the chained calls the wire layout:
  // moving a call changes what the plug-in reads.
  explicit EventBuilder(int32_t code) : code_(code), fields_(json::object()) {}
  EventBuilder& Text(const char* field, const std::string& value) {
    writer_.WriteString(U16(value));
    fields_[field] = value;
    return *this;
  }
  EventBuilder& Int(const char* field, int32_t value) {
    writer_.WriteInt32(value);
    fields_[field] = value;
    return *this;
  }
  // Writes the length, then the raw bytes. They are appended to the vector taken from the writer,
  // which collects in head_, and a fresh writer follows for later fields. An image of 3 bytes
  // gives the length 3 and those 3 bytes in the buffer, while the JSON field holds just the number
  // 3.
  EventBuilder& Bytes(const char* field, const std::string& bytes) {
    writer_.WriteInt32(static_cast<int32_t>(bytes.size()));
    std::vector<uint8_t> out = writer_.Take();
    out.insert(out.end(), bytes.begin(), bytes.end());
    writer_ = host::BufferWriter();
    head_.insert(head_.end(), out.begin(), out.end());
    fields_[field] = bytes.size();
    return *this;
  }
  HostEvent Done() {
    // What went through Bytes comes first, then whatever was written after it, which restores the
    // order of the calls. The buffer and the fields are moved out, so a builder is used up by this
    // call.
    std::vector<uint8_t> buffer = std::move(head_);
    const auto tail = writer_.Take();
    buffer.insert(buffer.end(), tail.begin(), tail.end());
    return HostEvent{code_, std::move(buffer), std::move(fields_)};
  }

 private:
  int32_t code_;
  host::BufferWriter writer_;
  std::vector<uint8_t> head_;
  json fields_;
};

// Builds the refusal event and touches no state, so a refused name is neither registered nor
// online.
HostEvent Refused(const std::string& name, int32_t reason) {
  return EventBuilder(host::kEventAuthorizationRefused).Text("name", name).Int("reason", reason).Done();
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Removes each entry equal to the item and does nothing when there is none, so callers need no
// membership test first.
void Erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

void Append(HostEvents& to, HostEvents&& from) {
  for (auto& e : from) to.push_back(std::move(e));
}

}  // namespace

// The length is counted after conversion to UTF-16, not in UTF-8 bytes: 40 Cyrillic letters are 80
// bytes here and still pass. Characters outside the basic plane fail, as neither half of a
// surrogate pair is in an accepted range.
bool ValidUserName(const std::string& name) {
  const std::u16string text = U16(name);
  if (text.empty() || text.size() > 40) return false;
  for (char16_t c : text) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                    (c >= 0x0400 && c <= 0x04FF) || c == u' ' || c == u'_' || c == u'-';
    if (!ok) return false;
  }
  return true;
}

// An OLE date counts days from 30 December 1899, and 1 January 1970 is day 25569. The time of day
// is the fraction: 43200 seconds, noon on the first day, gives 25569.5.
double UnixToOleDate(int64_t seconds) {
  return 25569.0 + static_cast<double>(seconds) / 86400.0;
}

// ---- Lookups (the lock is held) ----

ChatUser* Chat::FindUser(const std::string& name) {
  auto it = users_.find(name);
  return it == users_.end() ? nullptr : &it->second;
}

// The pointer stays good while other channels are added, because a std::map does not move its
// elements.
ChatChannel* Chat::FindChannel(const std::string& name) {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : &it->second;
}

ChatUser& Chat::UserOrThrow(const std::string& name) {
  ChatUser* user = FindUser(name);
  if (!user) throw ControlError("no such user: " + name);
  return *user;
}

// Tells two failures apart for the caller of a control request: a name that was never registered,
// and a registered user who is not in the chat.
ChatUser& Chat::OnlineUserOrThrow(const std::string& name) {
  ChatUser& user = UserOrThrow(name);
  if (!user.online) throw ControlError("the user is not in the chat: " + name);
  return user;
}

ChatChannel& Chat::ChannelOrThrow(const std::string& name) {
  ChatChannel* channel = FindChannel(name);
  if (!channel) throw ControlError("no such channel: " + name);
  return *channel;
}

// Names the receivers of a channel event. The plug-in hears of a channel through its own virtual
// users, one event for each of them: with two virtual and five ordinary members a message makes
// two events, and with no virtual member it makes none. Without a second argument nobody is left
// out, as no user has an empty name.
std::vector<std::string> Chat::VirtualUsersIn(const ChatChannel& channel, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& member : channel.members) {
    const ChatUser* user = FindUser(member);
    if (user && user->virtual_user && member != except) names.push_back(member);
  }
  return names;
}

void Chat::LeaveAllChannels(const std::string& name) {
  for (auto& [channel_name, channel] : channels_) Erase(channel.members, name);
}

// ---- Shared steps (the lock is held) ----

HostEvents Chat::EnterLocked(ChatUser& user, const std::string& ip) {
  // The caller has made sure that the user is not online yet. The name is appended without a test,
  // so a second entry would list it twice in online_order_.
  user.online = true;
  user.ip = ip;
  online_order_.push_back(user.name);
  return {EventBuilder(host::kEventUserEnteredChat)
              .Text("name", user.name)
              .Text("ip", user.ip)
              .Int("sex", user.sex)
              .Done()};
}

HostEvents Chat::LeaveLocked(ChatUser& user) {
  // The server drops the memberships without channel events; the plug-in drops them itself on 1079.
  LeaveAllChannels(user.name);
  // Clearing virtual_user as well means that the same name can later come back through Enter as an
  // ordinary user. The registration itself stays in users_ and user_order_.
  user.online = false;
  user.virtual_user = false;
  Erase(online_order_, user.name);
  return {EventBuilder(host::kEventUserLeftChat).Text("name", user.name).Done()};
}

HostEvents Chat::JoinLocked(ChatUser& user, ChatChannel& channel) {
  // The caller has checked that the user is not a member yet, since the list would take a
  // duplicate.
  channel.members.push_back(user.name);
  HostEvents events;
  // A virtual user who joins gets an event of its own with the topic and the greeting. It is
  // therefore left out of the receivers below, who are told about the newcomer.
  if (user.virtual_user) {
    events.push_back(EventBuilder(host::kEventVirtualUserJoinedChannel)
                         .Text("user", user.name)
                         .Text("channel", channel.name)
                         .Text("topic", channel.topic)
                         .Text("greeting", channel.greeting)
                         .Done());
  }
  for (const auto& receiver : VirtualUsersIn(channel, user.name)) {
    events.push_back(EventBuilder(host::kEventUserJoinedChannel)
                         .Text("receiver", receiver)
                         .Text("channel", channel.name)
                         .Text("user", user.name)
                         .Text("ip", user.ip)
                         .Int("sex", user.sex)
                         .Done());
  }
  return events;
}

HostEvents Chat::PartLocked(ChatUser& user, ChatChannel& channel) {
  HostEvents events;
  // Every virtual user in the channel hears of it, the leaving one included.
  for (const auto& receiver : VirtualUsersIn(channel)) {
    events.push_back(EventBuilder(host::kEventUserLeftChannel)
                         .Text("receiver", receiver)
                         .Text("channel", channel.name)
                         .Text("user", user.name)
                         .Done());
  }
  // The removal has to come after the loop: done earlier, a leaving virtual user would no longer
  // be found among the receivers and would miss its own event.
  Erase(channel.members, user.name);
  return events;
}

HostEvents Chat::SayLocked(ChatUser& user, ChatChannel& channel, const std::string& text, int32_t mode,
                           const std::string& image) {
  HostEvents events;
  // A virtual user who speaks is among the receivers too and gets its own message back. A message
  // without a picture still carries the length field, with 0 in it, so the layout is the same for
  // both.
  for (const auto& receiver : VirtualUsersIn(channel)) {
    events.push_back(EventBuilder(host::kEventPublicMessage)
                         .Text("receiver", receiver)
                         .Text("sender", user.name)
                         .Text("sender_ip", user.ip)
                         .Int("sender_sex", user.sex)
                         .Text("channel", channel.name)
                         .Int("mode", mode)
                         .Text("text", text)
                         .Bytes("image_size", image)
                         .Done());
  }
  return events;
}

// ---- Control operations ----

void Chat::AddChannel(const ChatChannel& channel) {
  // The public methods take this lock, and the helpers above expect it to be held. std::mutex is
  // not recursive, so a method that holds it must not call another public one.
  std::lock_guard lock(mutex_);
  if (channel.name.empty()) throw ControlError("a channel needs a name");
  if (FindChannel(channel.name)) throw ControlError("the channel exists already: " + channel.name);
  ChatChannel added = channel;
  // Members come in through joins alone, so a list handed in by the caller is dropped. A topic
  // given at creation is dated now, while an empty one leaves the date as it was passed.
  added.members.clear();
  if (!added.topic.empty()) added.topic_date = UnixToOleDate(platform::NowUnixSeconds());
  // The map and the order list must gain the name together: Answer and State walk the list and
  // look each name up with at(), which throws for a name the map lacks.
  channels_[added.name] = added;
  channel_order_.push_back(added.name);
}

void Chat::AddUser(ChatUser user) {
  std::lock_guard lock(mutex_);
  if (!ValidUserName(user.name)) throw ControlError("not a valid user name: " + user.name);
  if (FindUser(user.name)) throw ControlError("the user exists already: " + user.name);
  // A new user starts outside the chat whatever the caller filled in, because online must agree
  // with online_order_, which is not touched here.
  user.online = false;
  user.virtual_user = false;
  // Numbers are handed out once and shared with users that ConnectVirtualUser registers: the first
  // is PC-1, the next PC-2. A rejected name uses up no number, as the checks come first.
  user.computer_id = "PC-" + std::to_string(next_computer_id_++);
  users_[user.name] = user;
  user_order_.push_back(user.name);
}

HostEvents Chat::Register(ChatUser user) {
  // The name is copied before the user is moved from. The lock is taken after AddUser has
  // returned, because AddUser locks the same mutex.
  const std::string name = user.name;
  AddUser(std::move(user));
  std::lock_guard lock(mutex_);
  const ChatUser& added = users_.at(name);
  return {EventBuilder(host::kEventUserRegistered)
              .Text("name", added.name)
              .Text("ip", added.ip)
              .Int("sex", added.sex)
              .Done()};
}

HostEvents Chat::Ban(const std::string& name) {
  std::lock_guard lock(mutex_);
  ChatUser& user = UserOrThrow(name);
  user.banned = true;
  // The mark outlasts the departure: Enter then throws and ConnectVirtualUser answers with a
  // refusal. Banning someone who is offline sends no event.
  return user.online ? LeaveLocked(user) : HostEvents{};
}

void Chat::RefuseNext(const std::string& name, int32_t reason) {
  std::lock_guard lock(mutex_);
  // Accepts the whole range of codes, more than the RefusalReason values that this class gives by
  // itself. The name need not be registered. A second call before the next login replaces the
  // reason, and that login uses the entry up.
  if (reason < 0 || reason > 8) throw ControlError("a refusal reason is 0 to 8");
  refuse_next_[name] = reason;
}

HostEvents Chat::Enter(const std::string& name) {
  std::lock_guard lock(mutex_);
  ChatUser& user = UserOrThrow(name);
  if (user.online) throw ControlError("the user is in the chat already: " + name);
  if (user.banned) throw ControlError("the user is banned: " + name);
  // The user comes back with the address already on record. ConnectVirtualUser, by contrast,
  // passes the address sent with the command.
  return EnterLocked(user, user.ip);
}

HostEvents Chat::Leave(const std::string& name) {
  std::lock_guard lock(mutex_);
  return LeaveLocked(OnlineUserOrThrow(name));
}

HostEvents Chat::Join(const std::string& name, const std::string& channel_name) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  ChatChannel& channel = ChannelOrThrow(channel_name);
  // The plug-in has to ask for this itself, through VirtualUserJoins. A join made from outside
  // would put its user into a channel it never requested.
  if (user.virtual_user) throw ControlError("a virtual user of the plug-in joins through the plug-in: " + name);
  if (Contains(channel.members, name)) throw ControlError(name + " is in " + channel_name + " already");
  return JoinLocked(user, channel);
}

HostEvents Chat::Part(const std::string& name, const std::string& channel_name) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  ChatChannel& channel = ChannelOrThrow(channel_name);
  if (user.virtual_user) throw ControlError("a virtual user of the plug-in leaves through the plug-in: " + name);
  if (!Contains(channel.members, name)) throw ControlError(name + " is not in " + channel_name);
  return PartLocked(user, channel);
}

HostEvents Chat::Say(const std::string& name, const std::string& channel_name, const std::string& text, int32_t mode,
                     const std::string& image) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  ChatChannel& channel = ChannelOrThrow(channel_name);
  // Virtual users are not turned away here, unlike in Join and Part: a control request may make
  // one speak, provided it is in the channel.
  if (!Contains(channel.members, name)) throw ControlError(name + " is not in " + channel_name);
  return SayLocked(user, channel, text, mode, image);
}

HostEvents Chat::SetTopic(const std::string& name, const std::string& channel_name, const std::string& topic) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  ChatChannel& channel = ChannelOrThrow(channel_name);
  channel.topic = topic;
  channel.topic_author = name;
  // Set even when the new topic is empty, so the date tells of the last change and not of whether
  // there is a topic. The author must be online but need not be a member.
  channel.topic_date = UnixToOleDate(platform::NowUnixSeconds());
  HostEvents events;
  for (const auto& receiver : VirtualUsersIn(channel)) {
    events.push_back(EventBuilder(host::kEventTopicChanged)
                         .Text("receiver", receiver)
                         .Text("channel", channel.name)
                         .Text("author", user.name)
                         .Text("author_ip", user.ip)
                         .Int("author_sex", user.sex)
                         .Text("topic", topic)
                         .Done());
  }
  return events;
}

HostEvents Chat::SetStatus(const std::string& name, const std::string& state) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  user.state = state;
  // A status change leaves the icon alone, so old_sex is simply the current value.
  return {EventBuilder(host::kEventStatusChanged)
              .Text("name", name)
              .Text("ip", user.ip)
              .Int("old_sex", user.sex)
              .Text("state", state)
              .Done()};
}

HostEvents Chat::SetIcon(const std::string& name, int32_t sex) {
  std::lock_guard lock(mutex_);
  ChatUser& user = OnlineUserOrThrow(name);
  // Saved before the overwrite, because the event carries both the old and the new value.
  const int32_t old_sex = user.sex;
  user.sex = sex;
  return {EventBuilder(host::kEventIconChanged)
              .Text("name", name)
              .Text("ip", user.ip)
              .Int("old_sex", old_sex)
              .Int("sex", sex)
              .Done()};
}

void Chat::DropVirtualUsers() {
  std::lock_guard lock(mutex_);
  // LeaveLocked changes channels_ and online_order_ but adds and removes nothing in users_, so
  // this loop stays valid. The events it returns are dropped, as there is no running plug-in to
  // receive them.
  for (auto& [name, user] : users_)
    if (user.virtual_user) LeaveLocked(user);
}

// ---- The plug-in's commands ----

HostEvents Chat::ConnectVirtualUser(const std::string& name, const std::string& ip, const std::string& password) {
  std::lock_guard lock(mutex_);
  // A planned refusal comes before all other checks, so a test gets exactly the reason it asked
  // for, even with a bad name or a full chat. It is erased at once: the same login tried again
  // goes through the normal checks.
  auto refusal = refuse_next_.find(name);
  if (refusal != refuse_next_.end()) {
    const int32_t reason = refusal->second;
    refuse_next_.erase(refusal);
    return {Refused(name, reason)};
  }
  // Both checks come ahead of the lookup, so a bad name or a full chat never leads to a
  // registration. With 2000 users online the next login is refused, known name or not.
  if (!ValidUserName(name)) return {Refused(name, kRefusedBadName)};
  if (online_order_.size() >= kMaxOnlineUsers) return {Refused(name, kRefusedServerFull)};
  HostEvents events;
  ChatUser* user = FindUser(name);
  if (!user) {
    // An unknown name is registered on the spot, then enters.
    ChatUser added;
    added.name = name;
    added.password = password;
    added.ip = ip;
    added.computer_id = "PC-" + std::to_string(next_computer_id_++);
    users_[name] = added;
    user_order_.push_back(name);
    // Points at the stored element and not at the local copy, because the entry below has to
    // change the stored one.
    user = &users_[name];
    events.push_back(
        EventBuilder(host::kEventUserRegistered).Text("name", name).Text("ip", ip).Int("sex", user->sex).Done());
  } else if (user->banned) {
    return {Refused(name, kRefusedBanned)};
  } else if (user->password != password) {
    return {Refused(name, kRefusedWrongPassword)};
  } else if (user->online) {
    return {Refused(name, kRefusedNameTaken)};
  }
  // Reached only when nothing refused the login. For a new name the registration event is already
  // in the list, so the plug-in hears of the registration before the entry.
  user->virtual_user = true;
  Append(events, EnterLocked(*user, ip));
  return events;
}

HostEvents Chat::DisconnectVirtualUser(const std::string& name) {
  std::lock_guard lock(mutex_);
  ChatUser* user = FindUser(name);
  // Commands from the plug-in are ignored when they make no sense, where control requests throw.
  // An ordinary user cannot be disconnected this way.
  if (!user || !user->online || !user->virtual_user) return {};
  return LeaveLocked(*user);
}

HostEvents Chat::VirtualUserSays(const std::string& name, int32_t mode, const std::string& channel_name,
                                 const std::string& text) {
  std::lock_guard lock(mutex_);
  ChatUser* user = FindUser(name);
  ChatChannel* channel = FindChannel(channel_name);
  // Membership also implies being online, since LeaveLocked takes a user out of every channel.
  if (!user || !user->virtual_user || !channel || !Contains(channel->members, name)) return {};
  return SayLocked(*user, *channel, text, mode, {});
}

HostEvents Chat::VirtualUserJoins(const std::string& name, const std::string& channel_name, int32_t visible,
                                  int32_t enter_type) {
  std::lock_guard lock(mutex_);
  ChatUser* user = FindUser(name);
  if (!user || !user->virtual_user || channel_name.empty()) return {};
  ChatChannel* channel = FindChannel(channel_name);
  if (!channel) {
    // Joining a channel that does not exist opens it, with the visibility and access asked for.
    ChatChannel opened;
    opened.name = channel_name;
    opened.visible = visible != 0;
    opened.access = enter_type != 0;
    channels_[channel_name] = opened;
    channel_order_.push_back(channel_name);
    // Taken from the map after the insertion, so that the join below changes the stored channel.
    // The new channel has no topic and a topic date of 0.
    channel = &channels_[channel_name];
  }
  // A repeated join gives no second membership and no second greeting.
  if (Contains(channel->members, name)) return {};
  return JoinLocked(*user, *channel);
}

HostEvents Chat::VirtualUserLeaves(const std::string& name, const std::string& channel_name) {
  std::lock_guard lock(mutex_);
  ChatUser* user = FindUser(name);
  ChatChannel* channel = FindChannel(channel_name);
  if (!user || !user->virtual_user || !channel || !Contains(channel->members, name)) return {};
  return PartLocked(*user, *channel);
}

// ---- Data requests ----

std::optional<std::vector<uint8_t>> Chat::Answer(int32_t data_id, const std::vector<uint8_t>& request, json& fields) {
  std::lock_guard lock(mutex_);
  host::BufferReader reader(request);
  host::BufferWriter out;
  // The list format shared by the three user lists: a count, then name, address and sex for each.
  // An empty list is a valid answer with the count 0. The at() call relies on every listed name
  // being in users_, from which nothing is ever removed.
  auto write_users = [&](const std::vector<std::string>& names) {
    out.WriteInt32(static_cast<int32_t>(names.size()));
    for (const auto& name : names) {
      const ChatUser& user = users_.at(name);
      out.WriteString(U16(user.name)).WriteString(U16(user.ip)).WriteInt32(user.sex);
    }
  };
  switch (data_id) {
    case host::kDataChannels:
      out.WriteInt32(static_cast<int32_t>(channel_order_.size()));
      for (const auto& name : channel_order_) {
        const ChatChannel& channel = channels_.at(name);
        out.WriteString(U16(channel.name))
            .WriteInt32(static_cast<int32_t>(channel.members.size()))
            .WriteString(U16(channel.topic));
      }
      return out.Take();
    case host::kDataChatUsers:
      write_users(online_order_);
      return out.Take();
    case host::kDataRegisteredUsers:
      write_users(user_order_);
      return out.Take();
    case host::kDataIpHidden:
    case host::kDataComputerId:
    case host::kDataUserInfo: {
      const std::string name = U8(reader.ReadString());
      // Filled in before the lookup, so the caller still sees which name was asked for when the
      // answer is nothing.
      fields["name"] = name;
      const ChatUser* user = FindUser(name);
      if (!user) return std::nullopt;
      if (data_id == host::kDataIpHidden) return out.WriteInt32(user->ip_hidden ? 1 : 0).Take();
      if (data_id == host::kDataComputerId) return out.WriteString(U16(user->computer_id)).Take();
      // The reader knows these values by position alone. The empty strings and zeros hold the
      // places of details the simulated chat does not keep, and leaving one out would shift
      // everything after it.
      return out.WriteString(U16(user->ip))
          .WriteString(u"")
          .WriteString(U16(user->computer_id))
          .WriteInt32(user->sex)
          .WriteString(U16(user->state))
          .WriteString(u"")
          .WriteInt32(0)
          .WriteInt32(0)
          .WriteString(u"")
          .Take();
    }
    case host::kDataChannelInfo: {
      const std::string name = U8(reader.ReadString());
      fields["channel"] = name;
      const ChatChannel* channel = FindChannel(name);
      if (!channel) return std::nullopt;
      // Positional as well, so the two constant zeros must stay where they are.
      return out.WriteString(U16(channel->topic))
          .WriteString(U16(channel->topic_author))
          .WriteDouble(channel->topic_date)
          .WriteString(U16(channel->greeting))
          .WriteInt32(0)
          .WriteInt32(channel->visible ? 1 : 0)
          .WriteInt32(channel->access ? 1 : 0)
          .WriteInt32(0)
          .Take();
    }
    case host::kDataChannelMembers: {
      // The user comes first in the request and has to be read to get to the channel name. It goes
      // into the fields but does not affect the list.
      const std::string user = U8(reader.ReadString());
      const std::string name = U8(reader.ReadString());
      fields["user"] = user;
      fields["channel"] = name;
      const ChatChannel* channel = FindChannel(name);
      // An unknown channel gives no data, whereas a known channel without members gives a list
      // with the count 0.
      if (!channel) return std::nullopt;
      write_users(channel->members);
      return out.Take();
    }
    default:
      return std::nullopt;
  }
}

json Chat::State() {
  std::lock_guard lock(mutex_);
  json channels = json::array(), users = json::array(), memberships = json::object();
  json virtual_users = json::array();
  // Walks the order lists and not the maps, which would sort by name, so channels and users appear
  // in the order they were made.
  for (const auto& name : channel_order_) {
    const ChatChannel& c = channels_.at(name);
    channels.push_back({{"name", c.name},
                        {"topic", c.topic},
                        {"topic_author", c.topic_author},
                        {"greeting", c.greeting},
                        {"visible", c.visible},
                        {"access", c.access}});
    memberships[c.name] = c.members;
  }
  for (const auto& name : user_order_) {
    const ChatUser& u = users_.at(name);
    users.push_back({{"name", u.name},
                     {"password", u.password},
                     {"ip", u.ip},
                     {"sex", u.sex},
                     {"ip_hidden", u.ip_hidden},
                     {"banned", u.banned},
                     {"computer_id", u.computer_id},
                     {"state", u.state},
                     {"online", u.online},
                     {"virtual", u.virtual_user}});
    // Collected from the flag in the same pass, so this list follows the registration order, while
    // the online list follows the order of entering.
    if (u.virtual_user) virtual_users.push_back(u.name);
  }
  return {{"channels", channels},
          {"users", users},
          {"online", online_order_},
          {"memberships", memberships},
          {"virtual_users", virtual_users}};
}

}  // namespace devhost
