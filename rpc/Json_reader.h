// The JSON-RPC request reader: turns a received request body into object texts and each object text into its
// members. A narrow hand-written grammar, no JSON tree: member values are kept as raw text.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rpc {

// Member name -> raw value text, in ordinal order of UTF-16 code units. The first value of a name wins.
// String values are the characters between their quotes with every escape kept as written; objects and arrays
// are their complete text, brackets included; anything else is its characters (at most 10).
using MapList = std::map<std::u16string, std::u16string>;

// A refusal of the JSON-RPC layer; thrown by value and turned into one error reply per request object.
struct JSONERROR {
  int32_t code = 0;
  std::u16string data;  // plain text, escaped only when the reply is written
  std::u16string id;    // the request id text to answer with; "0" before the id is known
};

// One validated request.
struct PREQUEST {
  int32_t method_number = -1;  // index into the method table, 0 to 17
  std::u16string method_name;  // as received (raw)
  std::u16string id;           // raw text of the id member, empty when it is missing
  MapList params;
};

inline constexpr char16_t kIdBeforeRequest[] = u"0";

// Texts of the reader's refusals.
inline constexpr char16_t kEncodingErrorText[] = u"JSON request encoding error";
inline constexpr char16_t kShapeErrorText[] = u"JSON request must begin with { or [ and end with } or ] respectively";
inline constexpr char16_t kNoObjectErrorText[] = u"JSON request must have at least one object";
inline constexpr char16_t kLiteralPrefix[] = u"Error while parsing integer/literal value: '";
inline constexpr char16_t kStringPrefix[] = u"Error while parsing string value: '";
inline constexpr char16_t kMemberValuePrefix[] = u"Error while parsing position of the member value: '";
inline constexpr char16_t kStructurePrefix[] =
    u"Error appeared while getting structure string from full request string: '";
inline constexpr char16_t kLiteralTooLongText[] = u"Integer/literal value must be less then 10 symbols";
inline constexpr char16_t kStringTooLongText[] =
    u"String value must be less then 41000 symbols. Maybe you forget to close quotes";
inline constexpr char16_t kNoColonText[] = u"Member value not found. Colon doesn't exist";
inline constexpr char16_t kTooManyBlanksText[] =
    u"Can't find member value after colon. Only one whitespace symbol allowed before and after colon";
inline constexpr char16_t kUnbalancedText[] =
    u"Can't get structure(array, object) from request string. Left braces number is not equal to right braces";
// What a reader reports when it needs a character after the end of the text.
inline constexpr char16_t kEndOfTextText[] = u"Unexpected end of request text";

inline constexpr size_t kMaxStringRounds = 41000;
inline constexpr size_t kMaxLiteralLength = 10;

// Carriage return, blank, tab and line feed; nothing else.
bool IsJsonWhitespace(char16_t c);

// ---- Preparing a request ----

// Whether an HTTP body is to be percent-decoded: when its sender says it is a form (Content-Type
// application/x-www-form-urlencoded), or when it is not JSON already, that is when its first byte other than blank,
// tab, CR and LF is neither '{' nor '[' (URL-encoded JSON begins with "%7B" or "%5B"). JSON text is never decoded,
// so a percent sign in it stays what it is.
bool BodyIsUrlEncoded(std::string_view body, bool form_urlencoded);

// Turns a received body into text. HTTP bodies (url_decode set) are percent-decoded byte by byte first: %XX is
// that byte, %uXXXX the UTF-8 bytes of that UTF-16 unit (a surrogate pair written as two %u escapes becomes its
// character, a lone surrogate U+FFFD), a malformed escape gives nothing for its '%' and the characters taken for
// it, every other byte stays itself and '+' stays '+'. The bytes are then read as UTF-8 when they are valid UTF-8,
// else in the ANSI code page, so single-byte clients keep working.
std::u16string DecodeRequestBody(std::string_view body, bool url_decode);

struct PreparedRequest {
  std::u16string text;
  bool batch = false;  // the text begins with '['
};

// Decodes the body and checks its outer shape: non-empty, begins with '[' or '{' or ends with ']' or '}' (any one
// of the four), holds a '{'. Throws JSONERROR -32600 with id "0".
PreparedRequest PrepareRequestText(std::string_view body, bool url_decode);

// Cuts the next object text from the remaining request text: everything before the first '{' is dropped; in a
// batch the object is one balanced structure, otherwise the whole rest. Returns nothing (and leaves the text as
// it is) when no '{' remains. Throws the structure reader's JSONERROR for an unbalanced batch object.
std::optional<std::u16string> CutNextObjectText(std::u16string_view& remaining, bool batch);

// ---- Reading objects ----

// Reads every member of an object text into a map. Stray characters between members (commas, brackets) are
// skipped; an object without members gives an empty map.
MapList ParseObjectMembers(std::u16string_view object_text);

// The member readers. Each works on the remaining text, removes what it reads from its front and throws a
// JSONERROR -32700 with id "0" and its own prefix on failure (the text is then partly consumed).
// The text starts with '{' or '['; returns one complete object or array, counting only that bracket pair.
std::u16string ReadStructureText(std::u16string_view& text);
// The text starts with '"'; returns the characters up to the closing quote, escapes kept as written.
std::u16string ReadStringValue(std::u16string_view& text);
// Returns the characters up to blank, tab, CR, LF, ',' or '}' (not consumed); at most 10.
std::u16string ReadLiteralValue(std::u16string_view& text);
// Skips at most one whitespace character, the colon, and at most one whitespace character.
void SkipToMemberValue(std::u16string_view& text);

// The raw value of a name; the empty text when the name is missing.
std::u16string GetMapValue(const MapList& map, std::u16string_view name);

// Decodes the escapes of a raw JSON string value (RFC 8259: \" \\ \/ \b \f \n \r \t and \uXXXX, surrogate pairs
// joined). False for an invalid escape; a lone surrogate escape becomes U+FFFD.
bool DecodeJsonEscapes(std::u16string_view raw, std::u16string& decoded);
// The decoded text, or the raw text itself when it holds an invalid escape.
std::u16string DecodedOrRaw(std::u16string_view raw);

}  // namespace rpc
