// The simulated chat: channels, registered users, who is online and where, and the plug-in's virtual users. Every
// change returns the host events a real server sends for it, in the order it sends them; answers to the plug-in's
// data requests are built from the same state. Names are UTF-8 here and UTF-16 in host buffers.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devhost {

// A refusal of a control request, with the text sent back to the caller.
class ControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One host event for the plug-in: its code, its buffer and the same fields decoded for the event log.
struct HostEvent {
  int32_t code;
  std::vector<uint8_t> buffer;
  nlohmann::json fields;
};
using HostEvents = std::vector<HostEvent>;

struct ChatChannel {
  std::string name;
  std::string topic;
  std::string topic_author;
  double topic_date = 0.0;  // OLE date, 0 when the topic was never set
  std::string greeting;
  bool visible = true;
  bool access = false;
  std::vector<std::string> members;  // in the order they joined
};

struct ChatUser {
  std::string name;
  std::string password;
  std::string ip = "127.0.0.1";
  int32_t sex = 0;
  bool ip_hidden = false;
  bool banned = false;
  std::string computer_id;
  std::string state;  // status text
  bool online = false;
  bool virtual_user = false;  // logged in by the plug-in (command 1001)
};

// Reason codes of event 1090.
enum RefusalReason : int32_t {
  kRefusedServerFull = 0,
  kRefusedBadName = 1,
  kRefusedBanned = 2,
  kRefusedNameTaken = 4,
  kRefusedWrongPassword = 7,
};

class Chat {
 public:
  static constexpr size_t kMaxOnlineUsers = 2000;  // room for the 1,000-client fan-out benchmark and its seed

  // ---- Control operations (ControlError for unknown names and impossible changes) ----
  void AddChannel(const ChatChannel& channel);
  void AddUser(ChatUser user);
  HostEvents Register(ChatUser user);
  HostEvents Ban(const std::string& name);
  void RefuseNext(const std::string& name, int32_t reason);
  HostEvents Enter(const std::string& name);
  HostEvents Leave(const std::string& name);
  HostEvents Join(const std::string& name, const std::string& channel);
  HostEvents Part(const std::string& name, const std::string& channel);
  HostEvents Say(const std::string& name, const std::string& channel, const std::string& text, int32_t mode,
                 const std::string& image);
  HostEvents SetTopic(const std::string& name, const std::string& channel, const std::string& topic);
  HostEvents SetStatus(const std::string& name, const std::string& state);
  HostEvents SetIcon(const std::string& name, int32_t sex);
  // The plug-in stopped: its virtual users leave the chat without events.
  void DropVirtualUsers();

  // ---- The plug-in's commands (a command the server would not carry out changes nothing) ----
  HostEvents ConnectVirtualUser(const std::string& name, const std::string& ip, const std::string& password);
  HostEvents DisconnectVirtualUser(const std::string& name);
  HostEvents VirtualUserSays(const std::string& user, int32_t mode, const std::string& channel,
                             const std::string& text);
  HostEvents VirtualUserJoins(const std::string& user, const std::string& channel, int32_t visible, int32_t enter_type);
  HostEvents VirtualUserLeaves(const std::string& user, const std::string& channel);

  // ---- Data requests: the reply buffer, or nothing when the host has no data ----
  std::optional<std::vector<uint8_t>> Answer(int32_t data_id, const std::vector<uint8_t>& request,
                                             nlohmann::json& fields);

  nlohmann::json State();

 private:
  ChatUser& UserOrThrow(const std::string& name);
  ChatUser& OnlineUserOrThrow(const std::string& name);
  ChatChannel& ChannelOrThrow(const std::string& name);
  ChatUser* FindUser(const std::string& name);
  ChatChannel* FindChannel(const std::string& name);
  std::vector<std::string> VirtualUsersIn(const ChatChannel& channel, const std::string& except = {});
  void LeaveAllChannels(const std::string& name);
  HostEvents EnterLocked(ChatUser& user, const std::string& ip);
  HostEvents LeaveLocked(ChatUser& user);
  HostEvents JoinLocked(ChatUser& user, ChatChannel& channel);
  HostEvents PartLocked(ChatUser& user, ChatChannel& channel);
  HostEvents SayLocked(ChatUser& user, ChatChannel& channel, const std::string& text, int32_t mode,
                       const std::string& image);

  std::mutex mutex_;
  std::map<std::string, ChatChannel> channels_;
  std::vector<std::string> channel_order_;  // channels in the order they were made
  std::map<std::string, ChatUser> users_;
  std::vector<std::string> user_order_;    // registration order
  std::vector<std::string> online_order_;  // order of entering the chat
  std::map<std::string, int32_t> refuse_next_;
  int next_computer_id_ = 1;
};

// True when the name is 1 to 40 UTF-16 units of letters, digits, blanks, "_" and "-".
bool ValidUserName(const std::string& name);
// Seconds since 1970 as an OLE date.
double UnixToOleDate(int64_t seconds);

}  // namespace devhost
