#include "host/Cf_functions.h"

#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Main_thread.h"

namespace host {

std::u16string GetHostDirectory() {
  const auto reply = RequestHostData(2010);
  if (reply.empty()) return {};
  BufferReader reader(reply);
  return reader.ReadString();
}

// ---- Command 1002 ----------------------------------------------------------------------------------------------

void DisconnectVirtualUser(const std::u16string& name) {
  BufferWriter writer(StringSize(name));
  writer.WriteString(name);
  const std::vector<uint8_t> buffer = writer.Take();
  platform::Send([&buffer] { SendHostCommand(1002, buffer); });
}

}  // namespace host
