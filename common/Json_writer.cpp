// The JSON text writers. Texts are assembled as UTF-16; the transport encodes them as UTF-8.
#include "common/Json_writer.h"

#include "common/Product.h"

namespace common {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendUnicodeEscape(std::u16string& out, char16_t c) {
  out += u"\\u00";
  out.push_back(kHexDigits[(c >> 4) & 0xF]);
  out.push_back(kHexDigits[c & 0xF]);
}

// The escapes that every JSON string needs; the slash is left to the caller.
bool AppendRequiredEscape(std::u16string& out, char16_t c) {
  switch (c) {
    case u'\\':
      out += u"\\\\";
      return true;
    case u'"':
      out += u"\\\"";
      return true;
    case 13:
      out += u"\\r";
      return true;
    case 10:
      out += u"\\n";
      return true;
    case 8:
      out += u"\\b";
      return true;
    case 12:
      out += u"\\f";
      return true;
    case 9:
      out += u"\\t";
      return true;
    default:
      if (c < 0x20) {
        AppendUnicodeEscape(out, c);
        return true;
      }
      return false;
  }
}

}  // namespace

void AppendEscapedJson(std::u16string& out, std::u16string_view text) {
  // One pass gives what the eight replace-all passes give: no pass's target appears in an earlier replacement.
  // Runs that need no escape (nearly all of a name or a message) are appended whole.
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // This test must stop at every character AppendRequiredEscape handles, plus the slash. Its
    // result is ignored below, so a character stopped here that it does not escape would vanish
    // from the output.
    if (c >= 0x20 && c != u'"' && c != u'\\' && c != u'/') continue;
    out.append(text.substr(run_start, i - run_start));
    if (c == u'/') {
      out += u"\\/";
    } else {
      AppendRequiredEscape(out, c);
    }
    // The next run starts behind the escaped character. For a/b, "a" is appended at i = 1, then
    // the escaped slash, and run_start becomes 2, leaving "b" for the append after the loop.
    run_start = i + 1;
  }
  // When the text ends in an escaped character, run_start equals its size and substr gives an
  // empty view instead of throwing.
  out.append(text.substr(run_start));
}

std::u16string EscapeJsonText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  AppendEscapedJson(out, text);
  return out;
}

std::u16string QuoteJsonText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 10);
  out += u'"';
  AppendEscapedJson(out, text);
  out += u'"';
  return out;
}

std::u16string JoinQuotedJson(const std::vector<std::u16string>& items) {
  std::u16string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += u',';
    out += u'"';
    AppendEscapedJson(out, items[i]);
    out += u'"';
  }
  return out;
}

std::u16string EscapeJsonKeepingSlashes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (char16_t c : text)
    if (!AppendRequiredEscape(out, c)) out.push_back(c);
  return out;
}

void AppendJsonMember(std::u16string& out, std::u16string_view key, std::u16string_view value, bool quote_value,
                      bool add_comma) {
  out += u'"';
  AppendEscapedJson(out, key);
  out += u"\":";
  // Emptiness is tested before quoting, so an empty text comes out as null and never as "".
  if (value.empty()) {
    out += u"null";
  } else if (quote_value) {
    out += u'"';
    AppendEscapedJson(out, value);
    out += u'"';
  } else {
    out += value;
  }
  if (add_comma) out += u',';
}

std::u16string BuildJsonMembers(const JsonMembers& members, bool last_value_raw) {
  std::u16string out;
  // Counting down finds the last member, which takes no comma and may stay raw. With two members
  // left goes 2, 1, 0, and an empty map never enters the loop, so it cannot wrap.
  size_t left = members.size();
  for (const auto& [key, value] : members) {
    const bool last = --left == 0;
    AppendJsonMember(out, key, value, !(last && last_value_raw), !last);
  }
  return out;
}

// Name and result are inserted unescaped: the name must need no escaping and the result must
// already be JSON text.
std::u16string BuildPushedAction(std::u16string_view action_name, std::u16string_view result) {
  std::u16string out = u"{\"jsonrpc\":\"";
  out += kJsonRpcVersion;
  out += u"\",\"method\":\"";
  out += action_name;
  out += u"\",\"result\":";
  out += result.empty() ? std::u16string_view(u"null") : result;
  out += u'}';
  return out;
}

std::u16string BuildQueuedAction(std::u16string_view action_name, std::u16string_view result) {
  std::u16string out = u"{\"method\":\"";
  out += action_name;
  out += u"\",\"result\":";
  out += result.empty() ? std::u16string_view(u"null") : result;
  out += u'}';
  return out;
}

}  // namespace common
