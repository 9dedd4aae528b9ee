// The result texts of the lists that clients ask for often and that change only with the chat: the users in the
// chat, the visible channels and a channel's members. Each is kept once built, tagged with its list's counter
// (state/List_versions.h), and built again only after a change has moved the counter on; any number of listener
// threads may ask at once.
#pragma once
#include <string>

#include "state/Channels.h"
#include "state/Memberships.h"

namespace rpc {

// The kept texts: the same text as the Build functions give, built again only when the list has changed.
std::u16string OnlineUsersResult();
std::u16string VisibleChannelsResult();
std::u16string ChannelUsersResult(const std::u16string& channel);

// Built now from the registries.
std::u16string BuildOnlineUsersResult();
std::u16string BuildVisibleChannelsResult();
std::u16string BuildChannelUsersResult(const std::u16string& channel);

// The channels of channels that are in members_of (registry order), as a JSON array of channel objects.
std::u16string ChannelsResultOf(const state::ChannelsList& channels, const state::StringList& members_of);

}  // namespace rpc
