#include "host/Cf_functions.h"

#include "host/Host_buffer.h"
#include "host/Host_link.h"

namespace host {

std::u16string GetHostDirectory() {
  const auto reply = RequestHostData(2010);
  if (reply.empty()) return {};
  BufferReader reader(reply);
  return reader.ReadString();
}

}  // namespace host
