// Actions waiting for an HTTP client's next get_actions, kept per conn_id in the order queued. Each connection's
// queue is bounded: past the limit the oldest actions are dropped (and one warning is logged per overflow).
#pragma once
#include <cstddef>
#include <string>

namespace state {

inline constexpr size_t kDefaultHttpQueueLimit = 10000;

// Stop empties the queue: queued actions are lost. Start keeps what was queued since the stop (the state 6 that
// the stop sends to HTTP clients whose user it took out of the chat), so those clients learn of it at their next
// get_actions.
void StartHttpActionQueue();
void StopHttpActionQueue();

// The most actions kept for one connection (at least 1). Read when an action is queued.
void SetHttpQueueLimit(size_t limit);
size_t HttpQueueLimit();

// Appends one action object text to the connection's queue.
void QueueHttpAction(const std::u16string& conn_id, const std::u16string& action);
// "[" + the queued actions joined with "," + "]", oldest first, and forgets them; the empty text when nothing is
// queued for conn_id.
std::u16string TakeHttpActions(const std::u16string& conn_id);
// Forgets whatever is queued for conn_id (its connection is deleted).
void DropHttpActions(const std::u16string& conn_id);

}  // namespace state
