// The update checker: asks the update server for the latest version, shows the answer in the main window's
// version label and in the update window, and downloads a newer plug-in file, verified against the maintainers'
// signature, into the host's Plugins folder. One transfer at a time runs in a thread of its own; its completion
// routine runs on the main thread. Every operation here but StopUpdateChecker is called on the main thread.
#pragma once
#include <cstdint>
#include <string>

namespace update {

// The agent name of every request.
inline constexpr char16_t kTransferAgent[] = u"CommFort Murmurel Version Checker";
// Pieces read at a time.
inline constexpr size_t kTransferPieceSize = 1024;
// Largest announced sizes taken: the version answer, the plug-in file and its signature.
inline constexpr uint64_t kVersionAnswerLimit = 1u << 20;  // 1 MiB
inline constexpr uint64_t kPluginFileLimit = 64u << 20;    // 64 MiB
inline constexpr uint64_t kSignatureLimit = 4096;

// The settings of section Update that the checker works with. The core sets them whenever the settings change;
// the checker never asks the core for them.
struct UpdateSettings {
  std::u16string url;         // the update server's root address; empty: no version check is ever made
  std::u16string public_key;  // base64 or PEM; empty: no download is ever stored
  bool auto_update = false;   // a newer version found is downloaded at once
};
void SetUpdateSettings(const UpdateSettings& settings);
UpdateSettings CurrentUpdateSettings();

enum class TransferKind { kVersion, kFile };
using Completion = void (*)();

// Starts a version check unless a transfer runs. Without an update server address (the setting Url of section
// Update) nothing is asked: the update window says so.
void CheckForNewVersion();
// Starts the download of the offered version, or asks a running transfer to stop after its current piece.
// Without a usable public key (the setting PublicKey of section Update) nothing is downloaded: the update window
// says so.
void DownloadNewVersion();

// Resets the transfer state, remembers the address and starts the transfer thread, which runs the completion on
// the main thread when it ends. A file transfer also fetches and checks the file's signature.
void StartTransfer(const std::u16string& url, Completion completion, TransferKind kind);
// In-progress off, the received bytes released.
void FinishTransfer();
bool TransferInProgress();

// The two completion routines.
void VersionCheckCompletion();
void DownloadCompletion();
// The information box that tells the operator how to start the downloaded plug-in.
void ShowRunTip();

// Current folder + "\Plugins\cf_murmurel_" + file part + ".cfplug".
std::u16string DownloadTarget(const std::u16string& file_part);

// At plug-in stop, on the main thread: ends a running transfer at once and waits for its thread (serving what it
// sends meanwhile); its completion never runs.
void StopUpdateChecker();

// Plain texts of the checker's own (not translated).
inline constexpr char16_t kNoServerAddress[] =
    u"Сервер обновлений не задан (ключ Url в разделе [Update] файла settings.ini): проверка не выполняется";
inline constexpr char16_t kBadServerAddress[] =
    u"Адрес сервера обновлений должен начинаться с http:// или https://: \"%s\"";
inline constexpr char16_t kNoPublicKey[] =
    u"Открытый ключ для проверки обновлений не задан (ключ PublicKey в разделе [Update] файла settings.ini): "
    u"новая версия не загружается";
inline constexpr char16_t kBadPublicKey[] =
    u"Открытый ключ для проверки обновлений (ключ PublicKey в разделе [Update] файла settings.ini) не является "
    u"ключом ECDSA P-256: новая версия не загружается";
inline constexpr char16_t kHttpStatus[] = u"сервер ответил кодом HTTP %s";
inline constexpr char16_t kZeroSize[] = u"сервер объявил размер 0";
inline constexpr char16_t kSizeTooLarge[] = u"объявлен размер %s байт, допустимо не больше %s";
inline constexpr char16_t kBodyTooShort[] = u"получено %s байт из %s";
inline constexpr char16_t kSignatureNotFetched[] = u"подпись файла не получена: %s";
inline constexpr char16_t kSignatureInvalid[] = u"подпись файла неверна или сделана другим ключом";
inline constexpr char16_t kSignatureMalformed[] = u"подпись файла повреждена";
inline constexpr char16_t kSignatureCheckFailed[] = u"проверка подписи не удалась";
inline constexpr char16_t kFileWriteFailed[] = u"не удалось записать файл \"%s\"";

}  // namespace update
