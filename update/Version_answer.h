// The update server's side of the update checker: the request addresses, the version answer and the checks that
// the answer's texts must pass before they become part of an address or a file name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// "?target=cf_murmurel&version=" + product version + "&download=cf_murmurel_".
const std::u16string& BaseQuery();
// The update server's root address with the base query and the version request ("current_version") or the file
// part appended; a root address without a final "/" gets one first.
std::u16string VersionRequestUrl(const std::u16string& server_url);
std::u16string FileRequestUrl(const std::u16string& server_url, const std::u16string& file_part);
// Where the file's detached signature is fetched: the file request's address + ".sig".
std::u16string SignatureRequestUrl(const std::u16string& server_url, const std::u16string& file_part);
// True for an address the checker may ask: http:// or https:// (any letter case) and a host.
bool IsUpdateServerUrl(std::u16string_view server_url);

// Percent-encodes the UTF-8 bytes of the text for a query value; only A-Z a-z 0-9 - . _ ~ stay as they are.
std::u16string PercentEncode(std::u16string_view text);
// A file part is a name: 1 to 64 characters, each a letter, digit, ".", "_" or "-", and no "..".
bool IsValidFilePart(std::u16string_view file_part);

// A dotted version number: 1 to 8 groups of 1 to 9 decimal digits ("2.00", "2.10.3"). Nothing otherwise.
std::optional<std::vector<uint32_t>> ParseVersionNumber(std::u16string_view text);
// Compares group by group as numbers, a missing group counting as 0: below 0 when a is older, 0 when equal.
int CompareVersionNumbers(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// The answer's body as UTF-8 text (a leading byte-order mark dropped) in lines; a line ends with LF, CR LF or CR.
std::vector<std::u16string> SplitAnswerLines(std::string_view body);

struct VersionAnswer {
  enum Kind { kLatestInstalled, kNewVersion, kRefused } kind = kLatestInstalled;
  std::u16string latest_version;        // line 1
  std::u16string file_part;             // line 2, for a new version
  std::vector<std::u16string> changes;  // lines 3 and on, for a new version
  std::u16string refusal;               // why the answer is refused
};

// Reads the version answer against the product's version. An empty first line, or a version that is not newer
// than the product's, means the latest version is installed. A newer one needs a valid file part. A first line
// that is not a dotted version number, or a newer version without a valid file part, refuses the answer.
VersionAnswer ReadVersionAnswer(std::string_view body, std::u16string_view product_version);

// The PublicKey setting as DER bytes: base64 of the key's DER form, or its PEM text (the "-----BEGIN PUBLIC
// KEY-----" and "-----END PUBLIC KEY-----" lines may stay; blanks and line ends are ignored). Nothing when the
// text is not one of these forms.
std::optional<std::string> PublicKeyFromText(std::u16string_view text);

}  // namespace update
