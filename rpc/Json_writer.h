// The JSON-RPC replies: request ids, the result and error replies. The plain JSON text writers are common's
// (common/Json_writer.h) and are named here too, for the code of this layer and above.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Json_writer.h"
#include "rpc/Json_reader.h"

namespace rpc {

using common::AppendEscapedJson;
using common::AppendJsonMember;
using common::BuildJsonMembers;
using common::BuildPushedAction;
using common::BuildQueuedAction;
using common::EscapeJsonText;
using common::JoinQuotedJson;
using common::QuoteJsonText;

// The JSON value that answers a request id: null for the empty id, a bare decimal number for an id that is a
// signed 32-bit integer, null for "null" in any letter case, otherwise a JSON string of the id's text (its JSON
// escapes decoded and written again, so the client's id comes back as the same string).
std::u16string FormatIdValue(std::u16string_view id);

// "Parse error", "Invalid Request", "Method not found", "Invalid params", "Internal error"; "Server error" for
// every other code.
std::u16string_view ErrorMessageText(int32_t code);
// {"jsonrpc":"2.0","error":{"code":C,"message":"M","data":"D"},"id":I}. The data text is plain text: double
// quotes, backslashes and control characters in it are escaped (the system's own texts come out as written).
std::u16string BuildErrorReply(int32_t code, std::u16string_view data, std::u16string_view id);
// {"jsonrpc":"2.0","method":"M","result":R,"id":I}; no id member when the id text is empty. The result is JSON
// text written as it is (null when empty); the method name is written as it is.
std::u16string BuildResultReply(std::u16string_view result, std::u16string_view method_name, std::u16string_view id);

}  // namespace rpc
