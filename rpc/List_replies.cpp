// Kept list texts. A text is built outside every lock from the registries, after its counter was read, and stored
// under the keeper's own small lock only if no newer text is there; a reader takes the text whole (a shared pointer
// to an immutable string), so no reader ever sees one being written.
#include "rpc/List_replies.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/Text_utils.h"
#include "rpc/Json_writer.h"
#include "state/List_versions.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace rpc {
namespace {

using KeptText = std::shared_ptr<const std::u16string>;

// Kept texts by key (the empty key for a list that has one text), all tagged with one counter value: a change
// drops them all. At most kMaxKept are kept.
class KeptLists {
 public:
  template <class Build>
  std::u16string Get(uint64_t version, const std::u16string& key, Build&& build) {
    {
      std::lock_guard lock(mutex_);
      if (version_ == version) {
        const auto found = texts_.find(key);
        if (found != texts_.end()) return *found->second;
      }
    }
    auto built = std::make_shared<const std::u16string>(build());
    std::lock_guard lock(mutex_);
    if (version > version_) {
      texts_.clear();
      version_ = version;
    }
    if (version == version_) {
      if (texts_.size() >= kMaxKept) texts_.clear();
      texts_.insert_or_assign(key, built);
    }
    return *built;
  }

 private:
  static constexpr size_t kMaxKept = 4096;
  std::mutex mutex_;
  std::unordered_map<std::u16string, KeptText> texts_;
  uint64_t version_ = 0;
};

// Live for the library's load: the plug-in stop has joined the listener threads that ask for them.
KeptLists& KeptOnlineUsers() {
  static KeptLists kept;
  return kept;
}
KeptLists& KeptVisibleChannels() {
  static KeptLists kept;
  return kept;
}
KeptLists& KeptChannelUsers() {
  static KeptLists kept;
  return kept;
}

void AppendChannelObject(std::u16string& out, const state::Channel& channel) {
  out += u'{';
  AppendJsonMember(out, u"name", channel.name, true, true);
  AppendJsonMember(out, u"topic", channel.topic, true, true);
  AppendJsonMember(out, u"users_online", common::IntToText(channel.users_online), false, true);
  AppendJsonMember(out, u"access", channel.access ? u"1" : u"0", false, false);
  out += u'}';
}

template <class Wanted>
std::u16string ChannelsArray(const state::ChannelsList& channels, Wanted&& wanted) {
  std::u16string out = u"[";
  for (const state::Channel& channel : channels) {
    if (!wanted(channel)) continue;
    if (out.size() > 1) out += u',';
    AppendChannelObject(out, channel);
  }
  out += u']';
  return out;
}

}  // namespace

std::u16string BuildOnlineUsersResult() {
  const state::OnlineUsersList online = state::GetAllOnlineUsers();
  // Built in one string: the list is the largest reply that clients ask for often.
  std::u16string out = u"[";
  out.reserve(online.size() * 64 + 2);
  for (const state::OnlineUser& entry : online) {
    const state::User user = state::GetUser(entry.user);
    if (out.size() > 1) out += u',';
    out += u'{';
    AppendJsonMember(out, u"name", user.name, true, true);
    AppendJsonMember(out, u"sex", common::IntToText(user.sex), false, true);
    AppendJsonMember(out, u"ip", user.ip_hidden ? std::u16string_view(u"N/A") : std::u16string_view(user.ip), true,
                     true);
    AppendJsonMember(out, u"state", entry.state, true, false);
    out += u'}';
  }
  out += u']';
  return out;
}

std::u16string BuildVisibleChannelsResult() {
  return ChannelsArray(state::GetAllChannels(), [](const state::Channel& channel) { return channel.visible; });
}

std::u16string BuildChannelUsersResult(const std::u16string& channel) {
  return u"[" + JoinQuotedJson(state::GetChannelUsers(channel)) + u"]";
}

std::u16string ChannelsResultOf(const state::ChannelsList& channels, const state::StringList& members_of) {
  return ChannelsArray(channels, [&](const state::Channel& channel) {
    return std::find(members_of.begin(), members_of.end(), channel.name) != members_of.end();
  });
}

std::u16string OnlineUsersResult() {
  return KeptOnlineUsers().Get(state::OnlineListVersion(), {}, BuildOnlineUsersResult);
}

std::u16string VisibleChannelsResult() {
  return KeptVisibleChannels().Get(state::ChannelsListVersion(), {}, BuildVisibleChannelsResult);
}

std::u16string ChannelUsersResult(const std::u16string& channel) {
  return KeptChannelUsers().Get(state::MembersListVersion(), channel, [&] { return BuildChannelUsersResult(channel); });
}

}  // namespace rpc
