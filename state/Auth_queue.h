// Authorization requests waiting for the chat server's answer: user name -> the connection that asked for it.
#pragma once
#include <string>

#include "state/Refs.h"

namespace state {

// Start empties the queue; stop empties it and turns every entry reference into "none".
void StartAuthQueue();
void StopAuthQueue();

// Queues name -> conn; a name already queued keeps its first connection.
void AddAuthRequest(const ConnRef& conn, const std::u16string& name);
AuthRequestRef SearchAuthRequest(const std::u16string& name);
bool AuthRequestExists(const AuthRequestRef& entry);
// The connection that asked; none for none. A connection deleted meanwhile answers none too.
ConnRef GetAuthRequestConnection(const AuthRequestRef& entry);
void DeleteAuthRequest(const AuthRequestRef& entry);
// Drops every request of conn (the connection is being deleted).
void DeleteAuthRequestsOfConnection(const ConnRef& conn);

}  // namespace state
