/*
 * Empties six registries by calling their start or stop functions in the same sequence,
 * memberships last; no lock spans the calls, so the steps are not one atomic change.
 */
#include "state/Registries.h"

#include "state/Auth_queue.h"
#include "state/Channel_watchers.h"
#include "state/Channels.h"
#include "state/Memberships.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace state {

void StartChatRegistries() {
  StartChannelsRegistry();
  StartOnlineUsersRegistry();
  StartUsersRegistry();
  StartAuthQueue();
  StartWatchersRegistry();
  StartMembershipsRegistry();
}

void StopChatRegistries() {
  StopChannelsRegistry();
  StopOnlineUsersRegistry();
  StopUsersRegistry();
  StopAuthQueue();
  StopWatchersRegistry();
  StopMembershipsRegistry();
}

}  // namespace state
