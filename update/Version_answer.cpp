// The request addresses and the version answer.
#include "update/Version_answer.h"

#include "common/Product.h"
#include "common/Text_utils.h"
#include "platform/Base64.h"
#include "platform/Text.h"

namespace update {
namespace {

// Server texts quoted in a refusal are cut to this many characters.
constexpr size_t kQuotedLimit = 40;

// The limit counts UTF-16 units: a text of 40 is quoted whole, one of 41 becomes its first 40 and
// three dots.
std::u16string Quoted(std::u16string_view text) {
  if (text.size() <= kQuotedLimit) return std::u16string(text);
  return std::u16string(text.substr(0, kQuotedLimit)) + u"...";
}

// Compares ranges by hand so that only ASCII passes, whatever the locale; a Cyrillic letter is
// refused.
bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

std::u16string WithRootSlash(const std::u16string& server_url) {
  if (!server_url.empty() && server_url.back() == u'/') return server_url;
  return server_url + u"/";
}

}  // namespace

// Ends inside the value of "download", so whatever a caller appends completes that value. Built at
// the first call and kept, so the reference stays valid.
const std::u16string& BaseQuery() {
  static const std::u16string query =
      std::u16string(u"?target=cf_murmurel&version=") + common::kProductVersion + u"&download=cf_murmurel_";
  return query;
}

std::u16string VersionRequestUrl(const std::u16string& server_url) {
  return WithRootSlash(server_url) + BaseQuery() + u"current_version";
}

std::u16string FileRequestUrl(const std::u16string& server_url, const std::u16string& file_part) {
  // A part that passed IsValidFilePart comes through the encoding unchanged, as its permitted
  // characters are all among those PercentEncode keeps.
  return WithRootSlash(server_url) + BaseQuery() + PercentEncode(file_part);
}

std::u16string SignatureRequestUrl(const std::u16string& server_url, const std::u16string& file_part) {
  return FileRequestUrl(server_url, file_part) + u".sig";
}

bool IsUpdateServerUrl(std::u16string_view server_url) {
  for (std::u16string_view scheme : {std::u16string_view(u"http://"), std::u16string_view(u"https://")}) {
    if (server_url.size() > scheme.size() &&
        platform::EqualsIgnoreAsciiCase(server_url.substr(0, scheme.size()), scheme)) {
      const char16_t first = server_url[scheme.size()];
      return first != u'/' && first != u'?' && first != u'#';
    }
  }
  return false;
}

std::u16string PercentEncode(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  // The byte is unsigned so that values above 127 shift to a table index of 8 to 15. The letter
  // "я" is D1 8F in UTF-8 and becomes "%D1%8F".
  for (unsigned char byte : platform::Utf16ToUtf8(text)) {
    const char16_t c = byte;
    if (IsAsciiLetterOrDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~') {
      out += c;
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[byte >> 4]);
      out += static_cast<char16_t>(kHex[byte & 15]);
    }
  }
  return out;
}

// The part goes into both a request address and a file name, so slashes, backslashes, colons and
// percent signs must not pass. "2.10" is valid, "2..10" is not.
bool IsValidFilePart(std::u16string_view file_part) {
  if (file_part.empty() || file_part.size() > 64) return false;
  if (file_part.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : file_part)
    if (!IsAsciiLetterOrDigit(c) && c != u'.' && c != u'_' && c != u'-') return false;
  return true;
}

std::optional<std::vector<uint32_t>> ParseVersionNumber(std::u16string_view text) {
  std::vector<uint32_t> groups;
  size_t at = 0;
  for (;;) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      // Nine digits reach at most 999999999, which fits in 32 bits; a tenth could overflow the
      // value.
      if (++digits > 9) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(text[at] - u'0');
      ++at;
    }
    // No digits here means an empty text, a leading or final dot, or two dots in a row. The count
    // is tested before the push, so a ninth group is refused.
    if (digits == 0 || groups.size() == 8) return std::nullopt;
    groups.push_back(value);
    if (at == text.size()) return groups;
    if (text[at] != u'.') return std::nullopt;
    ++at;
  }
}

// Numeric comparison puts "2.10" after "2.9", where a text comparison would not. "2.0" equals "2",
// because the missing group reads as 0.
int CompareVersionNumbers(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const uint32_t x = i < a.size() ? a[i] : 0;
    const uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<std::u16string> SplitAnswerLines(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::u16string text = platform::Utf8ToUtf16(body);
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\n' && text[i] != u'\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line and shift the
    // line numbers that ReadVersionAnswer relies on. "a\r\nb" gives two lines, "a\n\nb" three.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // A last line without a line end; a text that ends with one has no empty line after it.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The checks run in order: empty first line, version number, comparison, file part. The early
// returns for an empty line or a version that is not newer keep the default kind,
// kLatestInstalled, and never look at the file part. Once the first line is not empty,
// latest_version holds it even when the answer is refused.
VersionAnswer ReadVersionAnswer(std::string_view body, std::u16string_view product_version) {
  VersionAnswer answer;
  const std::vector<std::u16string> lines = SplitAnswerLines(body);
  if (lines.empty() || lines[0].empty()) return answer;
  answer.latest_version = lines[0];
  const auto latest = ParseVersionNumber(lines[0]);
  if (!latest) {
    answer.kind = VersionAnswer::kRefused;
    answer.refusal =
        common::FormatText(u"Первая строка ответа сервера обновлений не номер версии: \"%s\"", {Quoted(lines[0])});
    return answer;
  }
  const auto product = ParseVersionNumber(product_version);
  // An answer replayed from the past names an older version: it is not offered.
  if (product && CompareVersionNumbers(*latest, *product) <= 0) return answer;
  // A missing second line becomes an empty part, which IsValidFilePart refuses.
  const std::u16string file_part = lines.size() > 1 ? lines[1] : std::u16string();
  if (!IsValidFilePart(file_part)) {
    answer.kind = VersionAnswer::kRefused;
    answer.refusal =
        common::FormatText(u"Имя файла в ответе сервера обновлений недопустимо: \"%s\"", {Quoted(file_part)});
    return answer;
  }
  answer.kind = VersionAnswer::kNewVersion;
  answer.file_part = file_part;
  // A valid file part proves there are at least two lines, so begin() + 2 is in range; with
  // exactly two, changes stays empty.
  answer.changes.assign(lines.begin() + 2, lines.end());
  return answer;
}

std::optional<std::string> PublicKeyFromText(std::u16string_view text) {
  std::string base64;
  size_t at = 0;
  while (at < text.size()) {
    // The PEM armour lines, "-----BEGIN ...-----" and "-----END ...-----", are skipped whole.
    if (text.substr(at, 5) == u"-----") {
      const size_t close = text.find(u"-----", at + 5);
      // An armour line that is opened but not closed makes the whole text invalid.
      if (close == std::u16string_view::npos) return std::nullopt;
      at = close + 5;
      continue;
    }
    const char16_t c = text[at++];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
    // Must come before the cast to char, which would cut a wider character down to an unrelated
    // byte.
    if (c > 127) return std::nullopt;
    base64 += static_cast<char>(c);
  }
  // Reached with nothing collected when the text is empty, blank or only armour lines. Whether the
  // decoded bytes form a usable key is not checked here.
  if (base64.empty()) return std::nullopt;
  return platform::Base64DecodeBytes(base64);
}

}  // namespace update
