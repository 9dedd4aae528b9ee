// Starting and stopping the chat-state registries together, in the one order synchronisation uses.
#pragma once

namespace state {

// Starts (empty) channels, online users, users, HTTP action queue, authorization queue, watchers and memberships,
// in that order. The connection registry is started on its own, after the chat cache has been loaded.
void StartChatRegistries();
// Stops (empties) the same registries in the same order.
void StopChatRegistries();

}  // namespace state
