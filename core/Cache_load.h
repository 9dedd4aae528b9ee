// The load of the chat's state from the host when synchronisation starts: channels, registered users and the
// users in the chat, copied into the registries.
#pragma once

namespace core {

// The whole load; false (with the "CacheLoadError" line in the log) when the channels could not be loaded.
bool FillCache();
// Fills the channels registry; raises when the host has no channels or a channel cannot be added.
void LoadChannels();
// Fills the users and online-users registries from what the host answers (its failures are logged by the queries).
void LoadUsers();

}  // namespace core
