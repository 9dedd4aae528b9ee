#include "state/Registries.h"

#include "state/Auth_queue.h"
#include "state/Channels.h"
#include "state/Channels_watch.h"
#include "state/Http_messages_queue.h"
#include "state/Online_users.h"
#include "state/User_channel.h"
#include "state/Users.h"

namespace state {

void StartChatRegistries() {
  StartChannelsRegistry();
  StartOnlineUsersRegistry();
  StartUsersRegistry();
  StartHttpActionQueue();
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
