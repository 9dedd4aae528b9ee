// The JSON-RPC replies. They are assembled as UTF-16 text; the transport encodes them as UTF-8.
#include "rpc/Json_writer.h"

#include "common/Metrics.h"
#include "common/Product.h"
#include "common/Text_utils.h"
#include "platform/Text.h"

namespace rpc {
namespace {

// A signed 32-bit integer written as optional sign and decimal digits.
bool IdAsInteger(std::u16string_view id, int64_t& value) {
  // "+5" is read as 5, while "+" alone and "+-5" are not integers.
  if (!id.empty() && id.front() == u'+') {
    id.remove_prefix(1);
    if (id.empty() || id.front() == u'-') return false;
  }
  // The 64-bit result makes the range test possible: 2147483648 is one past INT32_MAX, so
  // FormatIdValue answers it as a string.
  return common::TextToInt(id, value) && value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

std::u16string FormatIdValue(std::u16string_view id) {
  if (id.empty()) return u"null";
  int64_t number = 0;
  // The request reader has removed the quotes of string values, so the ids 5 and "5" look alike
  // here and both come back as a bare 5.
  if (IdAsInteger(id, number)) return common::IntToText(number);
  if (platform::EqualsIgnoreAsciiCase(id, u"null")) return u"null";
  return QuoteJsonText(DecodedOrRaw(id));
}

std::u16string_view ErrorMessageText(int32_t code) {
  switch (code) {
    case -32700:
      return u"Parse error";
    case -32600:
      return u"Invalid Request";
    case -32601:
      return u"Method not found";
    case -32602:
      return u"Invalid params";
    case -32603:
      return u"Internal error";
    default:
      return u"Server error";
  }
}

std::u16string BuildErrorReply(int32_t code, std::u16string_view data, std::u16string_view id) {
  // Building the reply is what counts the error, so build it once for each error answered.
  common::metrics::CountError(code);
  std::u16string reply = u"{\"jsonrpc\":\"";
  reply += common::kJsonRpcVersion;
  reply += u"\",\"error\":{\"code\":";
  reply += common::IntToText(code);
  reply += u",\"message\":\"";
  reply += ErrorMessageText(code);
  reply += u"\",\"data\":\"";
  reply += common::EscapeJsonKeepingSlashes(data);
  // Written even for an empty id, which becomes null; BuildResultReply leaves the member out
  // instead.
  reply += u"\"},\"id\":";
  reply += FormatIdValue(id);
  reply += u'}';
  return reply;
}

std::u16string BuildResultReply(std::u16string_view result, std::u16string_view method_name, std::u16string_view id) {
  std::u16string reply = u"{\"jsonrpc\":\"";
  reply += common::kJsonRpcVersion;
  reply += u"\",\"method\":\"";
  // Nothing is escaped here, so the caller must pass a name that is already valid inside a JSON
  // string.
  reply += method_name;
  reply += u"\",\"result\":";
  reply += result.empty() ? std::u16string_view(u"null") : result;
  if (!id.empty()) {
    reply += u",\"id\":";
    reply += FormatIdValue(id);
  }
  reply += u'}';
  return reply;
}

}  // namespace rpc
