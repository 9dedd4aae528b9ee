// The plug-in's link to the host: the plug-in id and the two callbacks handed to PluginStart, and the raw calls
// through them (the two-step data request, a command).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/Abi.h"

namespace host {

void SetHostLink(uint32_t plugin_id, HostProcessFn host_process, HostGetDataFn host_get_data);
// The host thread is the one that initialises the plug-in (every export and host event runs on it): it records
// itself here, and the commands that must run on it ask.
void MarkHostThread();
bool OnHostThread();

// HostGetData in two calls: the size first, then the data. An empty result when the host has none (size 0) or no
// host is linked.
std::vector<uint8_t> RequestHostData(int32_t data_id, const std::vector<uint8_t>& request = {});
// HostProcess on the calling thread.
void SendHostCommand(int32_t command_id, const std::vector<uint8_t>& buffer);

}  // namespace host
