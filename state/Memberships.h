// Channel memberships: which user is in which channel. Each (user, channel) pair is recorded once. A channel's
// members are listed in ordinal order of their names (UTF-16 code units), a user's channels in the order joined.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace state {

using StringList = std::vector<std::u16string>;

// Start empties the registry; stop empties it.
void StartMembershipsRegistry();
void StopMembershipsRegistry();

// Records the pair; a pair already present is left as it is.
void AddUserChannel(const std::u16string& user, const std::u16string& channel);
bool IsUserInChannel(const std::u16string& user, const std::u16string& channel);
void RemoveUserChannel(const std::u16string& user, const std::u16string& channel);
void RemoveUserFromAllChannels(const std::u16string& user);
// The members of channel, ascending by name.
StringList GetChannelUsers(const std::u16string& channel);
// The channels of user, in the order they were joined.
StringList GetUserChannels(const std::u16string& user);
// How many members channel has (used to pick the cheaper way of finding a channel's recipients).
size_t CountChannelUsers(const std::u16string& channel);

// Users that have a client connection are "tracked" (the connection registry counts them in and out); for each
// channel the registry keeps its tracked members apart, so that the recipients of a channel's actions are found
// in time proportional to their number. The counts outlive a stop of the registry, as connections do.
void TrackChannelUser(const std::u16string& user);
void UntrackChannelUser(const std::u16string& user);
// Calls visit with each tracked member of channel, in no particular order, under the memberships lock, without
// copying the names. visit must not take a lock below the memberships' (state/Registry.h) nor call a memberships
// operation.
void ForEachTrackedChannelUser(const std::u16string& channel, const std::function<void(const std::u16string&)>& visit);

}  // namespace state
