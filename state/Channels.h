// The chat's channels as loaded from the host at synchronisation start: an ordered list that keeps duplicate
// names (searches answer the first), indexed by name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "state/Refs.h"

namespace state {

struct Channel {
  std::u16string name;
  std::u16string topic;
  std::u16string topic_author;
  std::u16string greeting;
  int32_t topic_time = 0;
  int32_t info_number = 0;
  uint32_t users_online = 0;
  bool info_flag = false;
  bool visible = false;  // AddChannel makes channels visible
  bool access = false;
};
using ChannelsList = std::vector<Channel>;

// Start empties the registry; stop empties it and turns every reference handed out into "none".
void StartChannelsRegistry();
void StopChannelsRegistry();

// Appends a channel with the given name, count and topic (visible unless told otherwise), every other field empty.
void AddChannel(const std::u16string& name, uint32_t users_online, const std::u16string& topic, bool visible = true);
// The first channel of that exact name, or none.
ChannelRef SearchChannel(const std::u16string& name);
bool ChannelExists(const ChannelRef& channel);
// A copy of the record; an empty record for none.
Channel GetChannel(const ChannelRef& channel);
// Overwrites every field of the referenced record, its name included.
void SetChannel(const ChannelRef& channel, const Channel& record);
// Sets topic, author and time on the first channel of that name; nothing when there is none.
void SetChannelTopic(const std::u16string& name, const std::u16string& topic, const std::u16string& topic_author,
                     int32_t topic_time);
// Sets the number of users on the first channel of that name; nothing when there is none.
void SetChannelUsersOnline(const std::u16string& name, uint32_t users_online);
ChannelsList GetAllChannels();

}  // namespace state
