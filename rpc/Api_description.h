// The API's own description: docs/openrpc.json, an OpenRPC document of every method, its parameters, results and
// errors, and the actions. The build embeds the file (cmake/Embed_api_description.cmake); rpc.discover answers it.
#pragma once
#include <string>
#include <string_view>

namespace rpc {

// The document as compact JSON text: the file's text without the blanks, tabs and line ends outside its strings.
// Made once, at the first call, and kept until the process ends.
std::u16string_view ApiDescriptionText();

}  // namespace rpc
