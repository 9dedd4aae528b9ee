// The JSON text writers that every layer may use: escaping and quoting, object members from an ordered map, and
// the two envelopes in which actions reach clients. Nothing here parses; the JSON-RPC replies are rpc/'s.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Backslash, double quote, slash, CR, LF, backspace, form feed and tab become \\ \" \/ \r \n \b \f \t (the
// result of eight replace-all passes in that order, backslash first); every other control character becomes
// \u00XX, so the result is a valid JSON string body for any text. Non-ASCII characters stay as they are.
std::u16string EscapeJsonText(std::u16string_view text);
// EscapeJsonText(text) appended to out, without a temporary.
void AppendEscapedJson(std::u16string& out, std::u16string_view text);
// Only what would break a JSON string is escaped (backslash, double quote, control characters); slashes stay, so
// the system's own texts (which hold some, as in "Integer/literal") come out as written.
std::u16string EscapeJsonKeepingSlashes(std::u16string_view text);
// A double quote, EscapeJsonText(text), a double quote.
std::u16string QuoteJsonText(std::u16string_view text);
// Each element quoted with QuoteJsonText, joined with "," (no brackets, no blanks).
std::u16string JoinQuotedJson(const std::vector<std::u16string>& items);

// Member name -> value text, in ordinal order of UTF-16 code units.
using JsonMembers = std::map<std::u16string, std::u16string>;

// Appends "key":value and, with add_comma, a ",". With quote_value the value is written as a JSON string (null
// when empty); otherwise it is raw JSON text (null when empty). The key is escaped.
void AppendJsonMember(std::u16string& out, std::u16string_view key, std::u16string_view value, bool quote_value,
                      bool add_comma);
// The members of the map in ascending key order, without braces. Every value is quoted except the last one
// (the greatest key) when last_value_raw is set.
std::u16string BuildJsonMembers(const JsonMembers& members, bool last_value_raw);

// The action written straight to a client socket: {"jsonrpc":"2.0","method":"<action>","result":<result>}.
std::u16string BuildPushedAction(std::u16string_view action_name, std::u16string_view result);
// The action kept for HTTP polling: {"method":"<action>","result":<result>}.
std::u16string BuildQueuedAction(std::u16string_view action_name, std::u16string_view result);

}  // namespace common
