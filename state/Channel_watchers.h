// Channel watchers: for each channel the one virtual user of the plug-in whose copy of the host's channel events
// is handled, so that an event received by several virtual users is mirrored once.
#pragma once
#include <string>

namespace state {

// Start empties the registry; stop empties it.
void StartWatchersRegistry();
void StopWatchersRegistry();

// Records watcher for channel when the channel has none; an existing watcher stays.
void AddChannelWatcher(const std::u16string& watcher, const std::u16string& channel);
bool IsChannelWatched(const std::u16string& channel);
bool IsChannelWatcher(const std::u16string& user, const std::u16string& channel);
// Forgets the channel's watcher (its watching virtual user left the channel), so the next virtual user that joins
// becomes the watcher. True when there was one.
bool RemoveChannelWatcher(const std::u16string& channel);

}  // namespace state
