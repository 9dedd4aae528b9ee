// The JSON-RPC request reader: body decoding, the outer checks, object cutting and the member readers.
// Every reader works on a string_view that it shortens from the front (the consuming cursor); nothing here
// recurses, so deep nesting costs no stack.
#include "rpc/Json_reader.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Text.h"

namespace rpc {
namespace {

// A reader's own failure, before it is wrapped with the reader's prefix.
struct ReadFailure {
  // Points at one of the header's constant texts, which live as long as the program, so the bare
  // pointer stays valid while the exception travels up to Wrapped.
  const char16_t* text;
};

[[noreturn]] void FailEndOfText() {
  throw ReadFailure{kEndOfTextText};
}

// Calling front() on an empty view is undefined, so the empty case becomes a reader failure first.
// Call this only inside Wrapped, which gives that failure its code, prefix and id.
char16_t Peek(std::u16string_view text) {
  if (text.empty()) FailEndOfText();
  return text.front();
}

// Runs one reader; its failures (and any out-of-range read) become a -32700 JSONERROR with the reader's prefix.
// A JSONERROR thrown inside passes through unchanged.
template <class Fn>
auto Wrapped(const char16_t* prefix, Fn&& fn) {
  try {
    return fn();
  } catch (const ReadFailure& failure) {
    // The prefix ends with an opening single quote; the one added here closes it around the
    // failure text.
    throw JSONERROR{-32700, std::u16string(prefix) + failure.text + u"'", kIdBeforeRequest};
  } catch (const std::out_of_range&) {
    throw JSONERROR{-32700, std::u16string(prefix) + kEndOfTextText + u"'", kIdBeforeRequest};
  }
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHighSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads count hexadecimal digits at body[i]; the number of digits that fit (count on success) goes to *taken.
bool ReadHexDigits(std::string_view body, size_t i, size_t count, uint32_t& value, size_t* taken) {
  // Each digit shifts the value by four bits: "1F" gives 1 * 16 + 15 = 31. After a short read the
  // value holds only the digits before the stop, so it means something only when the function
  // returns true.
  value = 0;
  size_t k = 0;
  for (; k < count && i + k < body.size(); ++k) {
    const int digit = HexValue(static_cast<unsigned char>(body[i + k]));
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  *taken = k;
  return k == count;
}

// Reads "%uXXXX" at body[i] (i at the '%'); the UTF-16 unit on success, and the length read so far either way.
bool ReadUnitEscape(std::string_view body, size_t i, uint32_t& unit, size_t& length) {
  size_t taken = 0;
  const bool ok = ReadHexDigits(body, i + 2, 4, unit, &taken);
  // The 2 stands for the "%u" itself. "%u12Z" gives length 4, so after the failure PercentDecode
  // resumes at the Z.
  length = 2 + taken;
  return ok;
}

// Percent-decoding at the byte level. A malformed escape drops its '%' and the characters that fitted the escape
// before the one that did not (that one is kept and read again as ordinary input).
std::string PercentDecode(std::string_view body) {
  std::string out;
  // Decoding does not lengthen the text: the six characters of %uXXXX become at most three UTF-8
  // bytes, and the twelve of a surrogate pair become four.
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '%') {
      out.push_back(body[i++]);
      continue;
    }
    if (i + 1 < body.size() && (body[i + 1] == 'u' || body[i + 1] == 'U')) {
      uint32_t unit = 0;
      size_t length = 0;
      if (!ReadUnitEscape(body, i, unit, length)) {
        i += length;
        continue;
      }
      i += length;
      if (IsHighSurrogate(unit)) {
        uint32_t low = 0;
        size_t low_length = 0;
        // The second escape is only looked at here; i moves past it only when it is a low
        // surrogate. Otherwise the high half alone becomes U+FFFD and the main loop reads the
        // second escape in its own turn.
        if (i + 1 < body.size() && body[i] == '%' && (body[i + 1] == 'u' || body[i + 1] == 'U') &&
            ReadUnitEscape(body, i, low, low_length) && IsLowSurrogate(low)) {
          // Each half carries ten bits of the offset above 0x10000: D83D and DE00 give 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600.
          platform::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += low_length;
          continue;
        }
        unit = 0xFFFD;
      } else if (IsLowSurrogate(unit)) {
        unit = 0xFFFD;
      }
      platform::AppendUtf8(out, unit);
      continue;
    }
    uint32_t byte = 0;
    size_t taken = 0;
    const bool ok = ReadHexDigits(body, i + 1, 2, byte, &taken);
    if (ok) out.push_back(static_cast<char>(byte));
    // For "%4G" taken is 1, so i passes "%4" and the G is read as an ordinary byte. Even a '%' at
    // the very end moves i by one, so the loop always advances.
    i += 1 + taken;
  }
  return out;
}

}  // namespace

bool IsJsonWhitespace(char16_t c) {
  return c == 13 || c == 32 || c == 9 || c == 10;
}

// ---- Preparing a request ----

bool BodyIsUrlEncoded(std::string_view body, bool form_urlencoded) {
  if (form_urlencoded) return true;
  for (const char c : body) {
    if (IsJsonWhitespace(static_cast<unsigned char>(c))) continue;
    return c != '{' && c != '[';
  }
  // Reached only by a body that is empty or all whitespace, which has nothing to decode.
  return false;
}

std::u16string DecodeRequestBody(std::string_view body, bool url_decode) {
  std::string decoded;
  if (url_decode) {
    decoded = PercentDecode(body);
    // From here on body views decoded, so that string is declared outside the if: it must live
    // until both conversions below are done.
    body = decoded;
  }
  bool valid = false;
  std::u16string text = platform::Utf8ToUtf16(body, &valid);
  // One invalid sequence sends the whole body through the ANSI reading, not just the bytes that
  // failed, so a text never mixes the two encodings.
  return valid ? text : platform::FromAnsi(body);
}

PreparedRequest PrepareRequestText(std::string_view body, bool url_decode) {
  PreparedRequest prepared;
  prepared.text = DecodeRequestBody(body, url_decode);
  const std::u16string& text = prepared.text;
  if (text.empty()) throw JSONERROR{-32600, kEncodingErrorText, kIdBeforeRequest};
  const char16_t first = text.front();
  const char16_t last = text.back();
  if (first != u'[' && last != u']' && first != u'{' && last != u'}')
    throw JSONERROR{-32600, kShapeErrorText, kIdBeforeRequest};
  // "[]" passes the shape test above and is refused here; CutNextObjectText would find no object
  // in it to answer.
  if (text.find(u'{') == std::u16string::npos) throw JSONERROR{-32600, kNoObjectErrorText, kIdBeforeRequest};
  prepared.batch = first == u'[';
  return prepared;
}

std::optional<std::u16string> CutNextObjectText(std::u16string_view& remaining, bool batch) {
  const size_t start = remaining.find(u'{');
  if (start == std::u16string_view::npos) return std::nullopt;
  remaining.remove_prefix(start);
  // The next call goes on behind the structure cut here. When an object is never closed, the
  // reader empties remaining before it throws, so a further call returns nothing.
  if (batch) return ReadStructureText(remaining);
  std::u16string object(remaining);
  // With the view emptied, the next call finds no '{' and ends the caller's loop.
  remaining = {};
  return object;
}

// ---- Reading objects ----

MapList ParseObjectMembers(std::u16string_view object_text) {
  MapList map;
  std::u16string_view text = object_text;
  for (;;) {
    // The quote found here is taken as the start of a member name. That works because each value
    // is consumed whole before the next search, so nested members stay in the raw text of their
    // value: {"a":{"b":1},"c":2} gives a = {"b":1} and c = 2.
    const size_t quote = text.find(u'"');
    if (quote == std::u16string_view::npos) break;
    text.remove_prefix(quote);
    std::u16string name = ReadStringValue(text);
    SkipToMemberValue(text);
    // SkipToMemberValue has made sure that a character follows.
    const char16_t next = text.front();
    std::u16string value;
    if (next == u'"') {
      value = ReadStringValue(text);
    } else if (next == u'{' || next == u'[') {
      value = ReadStructureText(text);
    } else {
      value = ReadLiteralValue(text);
    }
    // emplace leaves an existing entry alone, so a repeated name keeps its first value; an
    // assignment would let the last one win.
    map.emplace(std::move(name), std::move(value));
  }
  return map;
}

std::u16string ReadStructureText(std::u16string_view& text) {
  return Wrapped(kStructurePrefix, [&text] {
    const char16_t open = Peek(text);
    const char16_t close = open == u'[' ? u']' : u'}';
    // The opening bracket at index 0 is already counted, so the scan starts at 1.
    size_t opened = 1;
    size_t closed = 0;
    bool in_string = false;
    size_t i = 1;
    for (;;) {
      if (i >= text.size()) {
        text = {};
        FailEndOfText();
      }
      const char16_t c = text[i];
      // Brackets inside strings must not count: in {"a":"}"} the first '}' is text and only the
      // last one closes the object.
      if (!in_string) {
        if (c == open) ++opened;
        if (c == close) ++closed;
      }
      if (in_string && c == u'\\') {
        if (i + 1 >= text.size()) {
          text = {};
          FailEndOfText();
        }
        i += 2;
      } else {
        ++i;
        if (c == u'"') in_string = !in_string;
      }
      // This test must come before the end-of-text test: when the closing bracket is the last
      // character, i equals the size and the structure is still complete.
      if (opened == closed) break;
      if (i >= text.size()) {
        text = {};
        throw ReadFailure{kUnbalancedText};
      }
    }
    std::u16string structure(text.substr(0, i));
    text.remove_prefix(i);
    return structure;
  });
}

std::u16string ReadStringValue(std::u16string_view& text) {
  return Wrapped(kStringPrefix, [&text] {
    Peek(text);  // the opening quote
    size_t i = 1;
    size_t rounds = 0;
    for (bool closed = false; !closed;) {
      if (i >= text.size()) {
        text = {};
        FailEndOfText();
      }
      const char16_t c = text[i];
      if (c == u'\\') {
        if (i + 1 >= text.size()) {
          text = {};
          FailEndOfText();
        }
        i += 2;
      } else {
        ++i;
        closed = c == u'"';
      }
      ++rounds;
      // An escape pair counts as one round and so does the closing quote, which leaves room for
      // 40999 plain characters. The second test also refuses a string whose closing quote is the
      // last character of the text; in a complete object at least a '}' follows.
      if (rounds > kMaxStringRounds || i >= text.size()) {
        text.remove_prefix(std::min(i, text.size()));
        throw ReadFailure{kStringTooLongText};
      }
    }
    // i counts both quotes: for "ab" it is 4, and substr(1, 2) gives ab.
    std::u16string value(text.substr(1, i - 2));
    text.remove_prefix(i);
    return value;
  });
}

std::u16string ReadLiteralValue(std::u16string_view& text) {
  return Wrapped(kLiteralPrefix, [&text] {
    size_t i = 0;
    for (;;) {
      if (i >= text.size()) {
        text = {};
        FailEndOfText();
      }
      const char16_t c = text[i];
      // A value that stops at once, as in "a":, gives the empty text, which GetMapValue's callers
      // cannot tell from a missing member.
      if (IsJsonWhitespace(c) || c == u',' || c == u'}') break;
      ++i;
      // Ten characters pass and the eleventh fails. Reaching the end of the text without a stop
      // character gives the same message.
      if (i > kMaxLiteralLength || i >= text.size()) {
        text.remove_prefix(i);
        throw ReadFailure{kLiteralTooLongText};
      }
    }
    std::u16string value(text.substr(0, i));
    text.remove_prefix(i);
    return value;
  });
}

void SkipToMemberValue(std::u16string_view& text) {
  Wrapped(kMemberValuePrefix, [&text] {
    if (IsJsonWhitespace(Peek(text))) text.remove_prefix(1);
    if (Peek(text) != u':') throw ReadFailure{kNoColonText};
    text.remove_prefix(1);
    if (IsJsonWhitespace(Peek(text))) text.remove_prefix(1);
    // A single blank was dropped above, so "a" : 1 passes while two blanks after the colon fail.
    // This Peek also guarantees the character that ParseObjectMembers reads next.
    if (IsJsonWhitespace(Peek(text))) throw ReadFailure{kTooManyBlanksText};
    return 0;
  });
}

std::u16string GetMapValue(const MapList& map, std::u16string_view name) {
  const auto found = map.find(std::u16string(name));
  return found == map.end() ? std::u16string() : found->second;
}

bool DecodeJsonEscapes(std::u16string_view raw, std::u16string& decoded) {
  decoded.clear();
  decoded.reserve(raw.size());
  auto read_unit = [raw](size_t at, uint32_t& unit) {
    if (at + 4 > raw.size()) return false;
    unit = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char16_t c = raw[at + k];
      // Without the range test the cast would cut U+0130 down to 0x30 and take it for the digit 0.
      const int digit = c < 128 ? HexValue(static_cast<unsigned char>(c)) : -1;
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'\\') {
      decoded.push_back(raw[i]);
      continue;
    }
    if (i + 1 >= raw.size()) return false;
    const char16_t e = raw[++i];
    switch (e) {
      case u'"':
      case u'\\':
      case u'/':
        decoded.push_back(e);
        break;
      case u'b':
        decoded.push_back(8);
        break;
      case u'f':
        decoded.push_back(12);
        break;
      case u'n':
        decoded.push_back(10);
        break;
      case u'r':
        decoded.push_back(13);
        break;
      case u't':
        decoded.push_back(9);
        break;
      case u'u': {
        uint32_t unit = 0;
        if (!read_unit(i + 1, unit)) return false;
        // i now stands on the last hex digit; the loop's own ++i steps past it.
        i += 4;
        uint32_t low = 0;
        // When no low surrogate follows, only the first escape becomes U+FFFD. The next escape is
        // decoded in its own turn, where bad digits still fail the whole text.
        if (IsHighSurrogate(unit) && i + 2 < raw.size() && raw[i + 1] == u'\\' && raw[i + 2] == u'u' &&
            read_unit(i + 3, low) && IsLowSurrogate(low)) {
          decoded.push_back(static_cast<char16_t>(unit));
          decoded.push_back(static_cast<char16_t>(low));
          i += 6;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
          decoded.push_back(0xFFFD);
        } else {
          decoded.push_back(static_cast<char16_t>(unit));
        }
        break;
      }
      default:
        // decoded holds a partial text at this point; DecodedOrRaw drops it and returns the raw
        // text.
        return false;
    }
  }
  return true;
}

std::u16string DecodedOrRaw(std::u16string_view raw) {
  std::u16string decoded;
  if (DecodeJsonEscapes(raw, decoded)) return decoded;
  return std::u16string(raw);
}

}  // namespace rpc
