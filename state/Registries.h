// Starting and stopping the chat-state registries together, in the one order synchronisation uses.
#pragma once

namespace state {

// Starts (empty) channels, online users, users, HTTP action queue, authorization queue, watchers and memberships,
// in that order. The connection registry is started on its own, after the chat cache has been loaded. The HTTP
// action queue keeps what the last stop queued (see StopHttpActionQueue).
void StartChatRegistries();
// Stops (empties) the same registries in the same order, all but the HTTP action queue: synchronisation stop
// empties that one before the connection registry tells the HTTP clients that their users left the chat.
void StopChatRegistries();

}  // namespace state
