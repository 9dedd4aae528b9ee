// Fuzzes what the update checker reads from the update server and from its settings: the version answer
// (update::ReadVersionAnswer, its lines and version numbers), the public key's text (PublicKeyFromText) and the
// detached signature's DER form (platform/Crypto_der, then the system's check). The input's first byte chooses
// which; the rest is the text or bytes. Properties: an offered version is newer than the product and its file
// part goes into the address unescaped; the lines hold every character of the answer but the line ends; a
// version number reads back from its groups; a key the system takes is one the DER reader takes; a signature is never
// valid for a key that did not make it; a DER signature that is read writes back as the same bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Product.h"
#include "platform/Crypto.h"
#include "platform/Crypto_der.h"
#include "platform/Text.h"
#include "update/Version_answer.h"

namespace {

[[noreturn]] void Fail(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n%s\n", property, detail.c_str());
  std::abort();
}

// The key of the unit tests (a P-256 key whose private half nobody here holds).
constexpr char16_t kKeyText[] =
    u"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE/0F9ej6bMCmmYLWPcC+5bx8gWngLcWXWqjBrFJPx8CcN0fOjO1YdImtVjMl0xQHtn31l/"
    u"oQBR16W/X39WcR3aA==";
std::string g_key;

std::u16string Joined(const std::vector<uint32_t>& groups) {
  std::u16string text;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += u'.';
    text += platform::AsciiToUtf16(std::to_string(groups[i]));
  }
  return text;
}

void CheckLines(std::string_view body) {
  const std::vector<std::u16string> lines = update::SplitAnswerLines(body);
  std::u16string joined;
  for (const std::u16string& line : lines) {
    if (line.find_first_of(u"\r\n") != std::u16string::npos) Fail("a line holds a line end");
    joined += line + u"\n";
  }
  // The answer with every line end (CR LF, CR, LF) as LF, and one after a last line that has none.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::u16string text = platform::Utf8ToUtf16(body);
  std::u16string normalized;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      normalized += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      normalized += text[i];
    }
  }
  if (!normalized.empty() && normalized.back() != u'\n') normalized += u'\n';
  if (joined != normalized) Fail("the lines are not the answer's text", std::string(body.substr(0, 200)));
}

void VersionAnswer(std::string_view body) {
  CheckLines(body);
  const update::VersionAnswer answer = update::ReadVersionAnswer(body, common::kProductVersion);
  const auto product = update::ParseVersionNumber(common::kProductVersion);
  switch (answer.kind) {
    case update::VersionAnswer::kLatestInstalled:
      if (!answer.refusal.empty() || !answer.file_part.empty()) Fail("an answer of no news carries a file or refusal");
      break;
    case update::VersionAnswer::kRefused:
      if (answer.refusal.empty() || answer.refusal.size() > 200) Fail("a refusal is empty or not cut short");
      break;
    case update::VersionAnswer::kNewVersion: {
      const auto latest = update::ParseVersionNumber(answer.latest_version);
      if (!latest || !product || update::CompareVersionNumbers(*latest, *product) <= 0)
        Fail("an offered version is not newer than the product", platform::Utf16ToUtf8(answer.latest_version));
      if (!update::IsValidFilePart(answer.file_part) || update::PercentEncode(answer.file_part) != answer.file_part)
        Fail("an offered file part is not a plain name", platform::Utf16ToUtf8(answer.file_part));
      const std::u16string url = update::FileRequestUrl(u"http://h/", answer.file_part);
      if (url != u"http://h/" + update::BaseQuery() + answer.file_part) Fail("the file's address is not as built");
      break;
    }
  }
  const std::vector<std::u16string> lines = update::SplitAnswerLines(body);
  if (lines.empty()) return;
  if (const auto groups = update::ParseVersionNumber(lines[0])) {
    const auto again = update::ParseVersionNumber(Joined(*groups));
    if (!again || update::CompareVersionNumbers(*again, *groups) != 0 || *again != *groups)
      Fail("a version number does not read back from its groups", platform::Utf16ToUtf8(lines[0]));
  }
}

void PublicKey(std::string_view bytes) {
  const auto key = update::PublicKeyFromText(platform::Utf8ToUtf16(bytes));
  if (!key) return;
  std::string point;
  const bool p256 = platform::IsEcdsaP256PublicKey(*key);
  // The system also refuses a point off the curve, which the DER reader does not look at.
  if (p256 && !platform::P256PointOfPublicKey(*key, point)) Fail("the DER reader refuses a key the system takes");
  if (p256 && point.size() != 64) Fail("a key's point is not 64 bytes");
}

// The minimal DER of r || s, as a signer writes it.
std::string DerOfRaw(std::string_view raw) {
  std::string sequence;
  for (std::string_view half : {raw.substr(0, 32), raw.substr(32, 32)}) {
    while (half.size() > 1 && half.front() == '\0') half.remove_prefix(1);
    std::string integer(half);
    if (static_cast<uint8_t>(integer.front()) & 0x80) integer.insert(integer.begin(), '\0');
    sequence += '\x02';
    sequence += static_cast<char>(integer.size());
    sequence += integer;
  }
  return std::string{'\x30', static_cast<char>(sequence.size())} + sequence;
}

void Signature(std::string_view signature) {
  std::string raw;
  if (platform::EcdsaDerToRaw(signature, raw)) {
    if (raw.size() != 64) Fail("a signature read is not 64 bytes");
    if (DerOfRaw(raw) != signature) Fail("a signature read does not write back as the same DER");
  }
  const platform::SignatureCheck check =
      platform::VerifyEcdsaP256Sha256(g_key, {"cf_murmurel_2_01", "\n", "file"}, signature);
  if (check == platform::SignatureCheck::kValid) Fail("a signature nobody made checks as valid");
  if (check != platform::SignatureCheck::kInvalid && check != platform::SignatureCheck::kBadSignature)
    Fail("a good key was refused over a bad signature");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto key = update::PublicKeyFromText(kKeyText);
  if (!key || !platform::IsEcdsaP256PublicKey(*key)) Fail("the fixed key does not read");
  g_key = *key;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  switch (choice % 4) {
    case 0:
    case 1:
      VersionAnswer(bytes);
      break;
    case 2:
      PublicKey(bytes);
      break;
    default:
      Signature(bytes);
      break;
  }
  return 0;
}
