// Secret protection on Windows: DPAPI for the current user.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "platform/Base64.h"
#include "platform/Protect.h"
#include "platform/Text.h"

namespace platform {

// The plain text's UTF-8 bytes go to DPAPI by length, without a terminator; const_cast only
// satisfies DATA_BLOB, as the input is not written.
std::optional<std::u16string> ProtectSecret(const std::u16string& secret) {
  const std::string plain = Utf16ToUtf8(secret);
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // With UI forbidden, DPAPI fails instead of showing a prompt.
  if (!CryptProtectData(&in, L"Murmurel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  // DPAPI allocated the output, so it is copied before LocalFree releases it.
  const std::string cipher(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return AsciiToUtf16(Base64EncodeBytes(cipher));
}

std::optional<std::u16string> UnprotectSecret(const std::u16string& protected_text) {
  const auto cipher = Base64DecodeBytes(Utf16ToAscii(protected_text));
  // Text that is not base64, or decodes to nothing, never reaches DPAPI.
  if (!cipher || cipher->empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(cipher->size()), reinterpret_cast<BYTE*>(const_cast<char*>(cipher->data()))};
  DATA_BLOB out{};
  // Data that was altered, or protected for another user, fails here and gives nothing.
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  const std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return Utf8ToUtf16(plain);
}

}  // namespace platform
