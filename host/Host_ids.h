// The numbers of the host's interface, shared by the plug-in (host/, core/) and the simulated host (devhost/):
// the events the host hands to PluginProcess, the data the plug-in asks with HostGetData, the commands it sends
// with HostProcess, and the data the host asks of the plug-in with PluginGetData. Some numbers mean one thing as
// an event and another as a data id (1062, 1081): each kind is an enumeration of its own.
#pragma once
#include <cstdint>

namespace host {

enum HostEventId : int32_t {
  kEventVirtualUserJoinedChannel = 1062,
  kEventPublicMessage = 1070,
  kEventTopicChanged = 1071,
  kEventUserJoinedChannel = 1072,
  kEventUserLeftChannel = 1073,
  kEventIconChanged = 1076,
  kEventStatusChanged = 1077,
  kEventUserEnteredChat = 1078,
  kEventUserLeftChat = 1079,
  kEventUserRegistered = 1081,
  kEventAuthorizationRefused = 1090,
};

enum HostDataId : int32_t {
  kDataChannels = 1040,
  kDataChatUsers = 1041,
  kDataRegisteredUsers = 1042,
  kDataIpHidden = 1050,
  kDataComputerId = 1062,
  kDataUserInfo = 1063,
  kDataChannelInfo = 1064,
  kDataChannelMembers = 1081,
  kDataHostDirectory = 2010,
};

enum HostCommandId : int32_t {
  kCommandConnectVirtualUser = 1001,
  kCommandDisconnectVirtualUser = 1002,
  kCommandPublicMessage = 1020,
  kCommandJoinChannel = 1026,
  kCommandLeaveChannel = 1027,
  kCommandStopPlugin = 2100,
};

enum PluginDataId : int32_t {
  kPluginDataInterfaceVersion = 2800,  // answered with the int32 1
  kPluginDataTitle = 2810,             // answered with the program title
};

}  // namespace host
