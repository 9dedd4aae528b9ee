/*
 * Copies the host's channels first and its users second into the registries, on the way from the
 * Serving constructor to the listeners. Errors travel upwards as UTF-8 exception text:
 * LoadChannels wraps the reason in its own message, and FillCache logs the result and turns it
 * into false, on which Serving starts no listener.
 */
#include "core/Cache_load.h"

#include <exception>
#include <stdexcept>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "core/Plug_init.h"
#include "host/Cf_functions.h"
#include "platform/Text.h"
#include "state/Channels.h"
#include "state/Online_users.h"
#include "state/Users.h"

namespace core {
namespace {

std::runtime_error Failure(const std::u16string& text) {
  return std::runtime_error(platform::Utf16ToUtf8(text));
}

}  // namespace

bool FillCache() {
  // PluginProcess drops host events while this flag is false; StartSync raises it once serving
  // runs.
  SetSyncActive(false);
  try {
    LoadChannels();
    LoadUsers();
    return true;
  } catch (const std::exception& e) {
    common::Notify(common::Translate(u"CacheLoadError") + u". " + platform::Utf8ToUtf16(e.what()), false,
                   common::kCategoryGeneral, common::kLevelError);
  } catch (...) {
    common::Notify(common::Translate(u"CacheLoadError"), false, common::kCategoryGeneral, common::kLevelError);
  }
  return false;
}

void LoadChannels() {
  const host::CFChannelsList channels = host::GetChannels();  // its failure reaches FillCache as it is
  try {
    // Thrown inside the try, so an empty list is also reported through the "UpdateChannelsError"
    // pattern.
    if (channels.empty()) throw Failure(common::Translate(u"NoChannelsInChat"));
    for (const auto& channel : channels) {
      // The list does not tell which channels are hidden; each channel's information does. A channel whose
      // information cannot be read stays listed.
      const host::CFChannelInfo info = host::GetChannelInfo(channel.name);
      // Hidden needs a complete answer with visible 0; an incomplete answer gives true whatever
      // visible holds.
      state::AddChannel(channel.name, channel.users_online, channel.topic, !info.complete || info.visible != 0);
    }
  } catch (const std::exception& e) {
    throw Failure(common::FormatText(common::Translate(u"UpdateChannelsError"), {platform::Utf8ToUtf16(e.what())}));
  }
}

void LoadUsers() {
  const host::CFUsersList registered = host::GetRegisteredUsers();
  const host::CFUsersList in_chat = host::GetChatUsers();
  // Registered users go in first, because the second loop looks each chat user up by name.
  for (const auto& user : registered) {
    const bool hidden = host::IsIpHidden(user.name);
    const std::u16string id = host::GetComputerId(user.name);
    state::AddUser(user.name, id, user.ip, user.sex ? 1 : 0, hidden ? 1 : 0);
  }
  for (const auto& user : in_chat) {
    const host::CFUserInfo info = host::GetUserInfo(user.name);
    state::AddOnlineUser(state::SearchUser(user.name), info.state, info.extra_text1, info.extra_text2,
                         info.extra_flag != 0, info.extra_number);
  }
}

}  // namespace core
