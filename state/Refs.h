// References into the chat-state registries. Each is a shared handle to the registry's slot for one record: it
// stays safe to hold after the registry's lock is released, and after the record has been removed the registry
// answers it like "none" (the empty handle). A handle never reaches a record of another generation.
#pragma once
#include <memory>

namespace state {

struct UserSlot;
struct OnlineUserSlot;
struct ChannelSlot;
struct ConnectionSlot;
struct AuthRequestSlot;

using UserRef = std::shared_ptr<UserSlot>;
using OnlineUserRef = std::shared_ptr<OnlineUserSlot>;
using ChannelRef = std::shared_ptr<ChannelSlot>;
using ConnRef = std::shared_ptr<ConnectionSlot>;
using AuthRequestRef = std::shared_ptr<AuthRequestSlot>;

}  // namespace state
