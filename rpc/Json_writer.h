// The JSON writers: escaping and quoting, request ids, the JSON-RPC result and error replies, object members
// from an ordered map, and the two envelopes in which actions reach clients. Nothing here parses.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/Json_reader.h"

namespace rpc {

// Backslash, double quote, slash, CR, LF, backspace, form feed and tab become \\ \" \/ \r \n \b \f \t (the
// result of eight replace-all passes in that order, backslash first); every other control character becomes
// \u00XX, so the result is a valid JSON string body for any text. Non-ASCII characters stay as they are.
std::u16string EscapeJsonText(std::u16string_view text);
// EscapeJsonText(text) appended to out, without a temporary.
void AppendEscapedJson(std::u16string& out, std::u16string_view text);
// A double quote, EscapeJsonText(text), a double quote.
std::u16string QuoteJsonText(std::u16string_view text);
// Each element quoted with QuoteJsonText, joined with "," (no brackets, no blanks).
std::u16string JoinQuotedJson(const std::vector<std::u16string>& items);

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

// Appends "key":value and, with add_comma, a ",". With quote_value the value is written as a JSON string (null
// when empty); otherwise it is raw JSON text (null when empty). The key is escaped.
void AppendJsonMember(std::u16string& out, std::u16string_view key, std::u16string_view value, bool quote_value,
                      bool add_comma);
// The members of the map in ascending key order, without braces. Every value is quoted except the last one
// (the greatest key) when last_value_raw is set.
std::u16string BuildJsonMembers(const MapList& members, bool last_value_raw);

// The action written straight to a client socket: {"jsonrpc":"2.0","method":"<action>","result":<result>}.
std::u16string BuildPushedAction(std::u16string_view action_name, std::u16string_view result);
// The action kept for HTTP polling: {"method":"<action>","result":<result>}.
std::u16string BuildQueuedAction(std::u16string_view action_name, std::u16string_view result);

}  // namespace rpc
