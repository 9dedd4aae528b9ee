// The update checker: transfers, the version check, the download and their completion routines. One file of
// somewhat over 500 lines: the transfer thread, the two completions and the windows they report to share one
// transfer state, which no other file should see.
#include "update/Update_checker.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "common/Logging.h"
#include "common/Product.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Crypto.h"
#include "platform/Current_folder.h"
#include "platform/Files.h"
#include "platform/Http_download.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "update/Update_form.h"
#include "update/Update_schedule.h"
#include "update/Version_answer.h"
#include "update/Version_label.h"

namespace update {
namespace {

using common::FormatText;
using common::IntToText;
using common::Translate;

// An ordinary failure of a transfer step, with its finished text.
struct TransferError {
  std::u16string text;
};

// The transfer state, one per process. The main thread starts and finishes transfers; the transfer thread writes
// the last error, the received bytes and the verdict on the file, which the completion routine reads only after
// the thread has handed it over. The mutex covers those and the running download.
struct TransferState {
  std::mutex mutex;
  std::atomic<bool> in_progress{false};
  std::atomic<int32_t> stop{0};
  std::atomic<bool> abort_all{false};  // plug-in stop: every download fails at once
  std::u16string last_error;
  std::string stream;
  std::u16string verification_error;  // file transfers: why the file must not be stored (empty: verified)
  std::u16string url;
  std::u16string signature_url;
  std::u16string target;
  std::string public_key;  // DER
  Completion completion = nullptr;
  TransferKind kind = TransferKind::kVersion;
  uint64_t generation = 0;  // a completion of an older transfer is dropped
  platform::HttpDownload* active = nullptr;
  std::thread thread;
  std::atomic<bool> thread_running{false};
  // From the last successful answer (main thread only).
  std::u16string latest_version;
  std::u16string file_part;

  TransferState() = default;
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;
  // Destroyed at the library's unload, after the plug-in stop has joined the transfer thread. A thread still
  // joinable here means the process is ending without a stop (the system has ended the thread already); it is let
  // go, since a join under the Windows loader lock could wait for ever.
  ~TransferState() {
    if (thread.joinable()) thread.detach();
  }
};

// Lives for the library's load.
TransferState& State() {
  static TransferState state;
  return state;
}

std::u16string DownloadErrorText(const platform::HttpDownload& download) {
  // The system's text for the code and the code, as SystemErrorText gives it.
  return download.ErrorMessage() + u" (" + IntToText(download.ErrorCode()) + u")";
}

[[noreturn]] void Fail(const char16_t* key, const std::u16string& reason) {
  throw TransferError{FormatText(Translate(key), {reason})};
}

// Tells the update window, when it exists, through a synchronous call on the main thread.
void SendProgress(bool enabled, uint32_t wparam, int64_t lparam) {
  if (!enabled || !UpdateFormExists()) return;
  platform::Send([wparam, lparam] {
    if (TUpdateForm* form = UpdateForm()) form->DownloadProgressMessage(wparam, lparam);
  });
}

// Registers the download as the running one, so that a plug-in stop can end it.
class ActiveDownload {
 public:
  explicit ActiveDownload(platform::HttpDownload& download) {
    std::lock_guard lock(State().mutex);
    State().active = &download;
    if (State().abort_all) download.Abort();
  }
  ~ActiveDownload() {
    std::lock_guard lock(State().mutex);
    State().active = nullptr;
  }
  ActiveDownload(const ActiveDownload&) = delete;
  ActiveDownload& operator=(const ActiveDownload&) = delete;
};

// One download: session, address, size, pieces. Returns the content length (0 when it was not known); on an error
// of any step the error text is set and the transfer ends there.
uint64_t Transfer(const std::u16string& url, uint64_t limit, bool progress, std::string& received,
                  std::u16string& error) {
  TransferState& state = State();
  uint64_t length = 0;
  try {
    platform::HttpDownload download;
    ActiveDownload active(download);
    if (!download.OpenSession(kTransferAgent)) Fail(u"InternetUseError", DownloadErrorText(download));
    if (!download.OpenUrl(url)) Fail(u"InternetFileOpenError", DownloadErrorText(download));
    // An error page is not the file asked for.
    if (download.StatusCode() != 200)
      Fail(u"InternetFileOpenError", FormatText(kHttpStatus, {IntToText(download.StatusCode())}));
    if (!download.ContentLength(length)) Fail(u"InternetFileSizeError", DownloadErrorText(download));
    if (length == 0) Fail(u"InternetFileSizeError", kZeroSize);
    if (length > limit) {
      const uint64_t announced = length;
      length = 0;
      Fail(u"InternetFileSizeError", FormatText(kSizeTooLarge, {IntToText(static_cast<int64_t>(announced)),
                                                                IntToText(static_cast<int64_t>(limit))}));
    }
    SendProgress(progress, kProgressSizeKnown, static_cast<int64_t>(length));
    received.reserve(static_cast<size_t>(length));
    char piece[kTransferPieceSize];
    while (state.stop == 0) {
      const int64_t got = download.Read(piece, sizeof piece);
      if (got < 0) Fail(u"InternetFileDownloadingError", DownloadErrorText(download));
      if (got == 0) break;
      // Never more than announced.
      const size_t room = static_cast<size_t>(length) - received.size();
      received.append(piece, std::min(static_cast<size_t>(got), room));
      SendProgress(progress, kProgressBytes, static_cast<int64_t>(received.size()));
    }
    // A body that ended early is not the file announced.
    if (state.stop == 0 && received.size() < length)
      Fail(u"InternetFileDownloadingError", FormatText(kBodyTooShort, {IntToText(static_cast<int64_t>(received.size())),
                                                                       IntToText(static_cast<int64_t>(length))}));
    SendProgress(progress, state.stop != 0 ? kProgressStopped : kProgressFinished, 0);
  } catch (const TransferError& e) {
    error = e.text;
  } catch (...) {
    // The transfer thread's work: whatever stops it becomes the error text the window shows.
    error = Translate(u"FileDownloadUnexpectedError");
  }
  return length;
}

// The file's signature: fetched from the signature address and checked over the file's name, a line feed and
// its bytes with the public key. Empty when it holds, else why the file must not be stored.
std::u16string VerifyDownload(const std::string& bytes, const std::u16string& signature_url,
                              const std::u16string& target, const std::string& public_key) {
  std::string signature;
  std::u16string error;
  Transfer(signature_url, kSignatureLimit, false, signature, error);
  if (!error.empty()) return FormatText(kSignatureNotFetched, {error});
  const size_t name_start = target.find_last_of(u"\\/");
  const std::string name =
      platform::Utf16ToUtf8(name_start == std::u16string::npos ? target : target.substr(name_start + 1));
  switch (platform::VerifyEcdsaP256Sha256(public_key, {name, "\n", bytes}, signature)) {
    case platform::SignatureCheck::kValid:
      return {};
    case platform::SignatureCheck::kInvalid:
      return kSignatureInvalid;
    case platform::SignatureCheck::kBadSignature:
      return kSignatureMalformed;
    case platform::SignatureCheck::kBadKey:
      return kBadPublicKey;
    case platform::SignatureCheck::kFailure:
      break;
  }
  return kSignatureCheckFailed;
}

void RunCompletion(uint64_t generation) {
  TransferState& state = State();
  Completion completion;
  {
    std::lock_guard lock(state.mutex);
    if (generation != state.generation || !state.in_progress) return;
    completion = state.completion;
  }
  if (completion) completion();
}

void TransferThread(uint64_t generation) {
  TransferState& state = State();
  try {
    std::u16string url, signature_url, target;
    std::string public_key;
    TransferKind kind = TransferKind::kVersion;
    {
      std::lock_guard lock(state.mutex);
      url = state.url;
      signature_url = state.signature_url;
      target = state.target;
      public_key = state.public_key;
      kind = state.kind;
    }
    std::string received;
    std::u16string error;
    const uint64_t result =
        Transfer(url, kind == TransferKind::kFile ? kPluginFileLimit : kVersionAnswerLimit, true, received, error);
    std::u16string verdict;
    if (result > 0 && state.stop == 0 && error.empty() && kind == TransferKind::kFile)
      verdict = VerifyDownload(received, signature_url, target, public_key);
    std::lock_guard lock(state.mutex);
    state.last_error = error;
    state.verification_error = verdict;
    if (result > 0 && state.stop == 0 && error.empty()) state.stream.append(received);
  } catch (const std::exception& e) {
    std::lock_guard lock(state.mutex);
    state.last_error = FormatText(Translate(u"FileDownloadThreadError"), {platform::Utf8ToUtf16(e.what())});
  } catch (...) {
    // The transfer thread's entry: an exception must not end the thread (std::terminate).
    std::lock_guard lock(state.mutex);
    state.last_error = Translate(u"FileDownloadThreadUnexpectedError");
  }
  try {
    platform::Post([generation] { RunCompletion(generation); });
  } catch (...) {
    // Still the transfer thread's entry: without a main thread the completion is dropped; the plug-in stop resets the
    // state.
  }
  state.thread_running = false;
}

// Waits for an ended transfer thread (it has nothing left to do but return) or, at a stop, for a running one.
void JoinTransferThread() {
  TransferState& state = State();
  if (!state.thread.joinable()) return;
  platform::WaitPumping([&state] { return !state.thread_running; });
  state.thread.join();
}

void SetCheckingState(const std::u16string& text) {
  if (TUpdateForm* form = UpdateForm()) {
    form->checking_state_label.caption = text;
    form->Changed();
  }
}

// The public key the files must be signed with, or why there is none.
bool UsablePublicKey(const UpdateSettings& settings, std::string& der, std::u16string& why) {
  if (settings.public_key.empty()) {
    why = kNoPublicKey;
    return false;
  }
  const auto key = PublicKeyFromText(settings.public_key);
  if (!key || !platform::IsEcdsaP256PublicKey(*key)) {
    why = kBadPublicKey;
    return false;
  }
  der = *key;
  return true;
}

std::mutex g_settings_mutex;
UpdateSettings g_settings;

}  // namespace

void SetUpdateSettings(const UpdateSettings& settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = settings;
}

UpdateSettings CurrentUpdateSettings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void StartTransfer(const std::u16string& url, Completion completion, TransferKind kind) {
  TransferState& state = State();
  JoinTransferThread();
  uint64_t generation;
  {
    std::lock_guard lock(state.mutex);
    state.last_error.clear();
    state.verification_error.clear();
    state.stop = 0;
    state.abort_all = false;
    state.in_progress = true;
    state.stream.clear();
    state.url = url;
    state.completion = completion;
    state.kind = kind;
    generation = ++state.generation;
  }
  state.thread_running = true;
  try {
    state.thread = std::thread(TransferThread, generation);
  } catch (const std::exception& e) {
    state.thread_running = false;
    {
      std::lock_guard lock(state.mutex);
      state.last_error = FormatText(Translate(u"FileDownloadThreadError"), {platform::Utf8ToUtf16(e.what())});
    }
    platform::Post([generation] { RunCompletion(generation); });
  }
}

void FinishTransfer() {
  TransferState& state = State();
  std::lock_guard lock(state.mutex);
  state.in_progress = false;
  std::string().swap(state.stream);
}

bool TransferInProgress() {
  return State().in_progress;
}

std::u16string DownloadTarget(const std::u16string& file_part) {
  return platform::CurrentFolder() + u"\\Plugins\\cf_murmurel_" + file_part + u".cfplug";
}

void CheckForNewVersion() {
  if (TransferInProgress()) return;
  const UpdateSettings settings = CurrentUpdateSettings();
  // No request ever goes to an address nobody configured.
  if (settings.url.empty()) {
    SetCheckingState(kNoServerAddress);
    return;
  }
  if (!IsUpdateServerUrl(settings.url)) {
    SetCheckingState(Translate(u"VersionCheckerStateError"));
    SetVersionLabelHint(FailedCheckHint());
    common::Notify(FormatText(Translate(u"VersionCheckError"), {FormatText(kBadServerAddress, {settings.url})}),
                   UpdateForm() != nullptr, common::kCategoryGeneral, common::kLevelError);
    return;
  }
  SetVersionLabelHint(Translate(u"GettingNewVersionInfo") + u"...");
  SetVersionLabelEnabled(false);
  SetCheckingState(Translate(u"CheckingNewVersion") + u"...");
  {
    std::lock_guard lock(State().mutex);
    State().signature_url.clear();
    State().target.clear();
    State().public_key.clear();
  }
  StartTransfer(VersionRequestUrl(settings.url), &VersionCheckCompletion, TransferKind::kVersion);
}

void VersionCheckCompletion() {
  TransferState& state = State();
  std::u16string last_error;
  std::string stream;
  {
    std::lock_guard lock(state.mutex);
    last_error = state.last_error;
    stream = state.stream;
  }
  VersionAnswer answer;
  if (last_error.empty() && !stream.empty()) {
    answer = ReadVersionAnswer(stream, common::kProductVersion);
    // A refused answer (not a version number, a file part that is no plain name) is a failed check.
    if (answer.kind == VersionAnswer::kRefused) last_error = answer.refusal;
  }
  TUpdateForm* form = UpdateForm();
  if (!last_error.empty()) {
    SetCheckingState(Translate(u"VersionCheckerStateError"));
    // The hint no longer says that a check runs: it says that it failed and when the next one is due.
    SetVersionLabelHint(FailedCheckHint());
    common::Notify(FormatText(Translate(u"VersionCheckError"), {last_error}), form != nullptr, common::kCategoryGeneral,
                   common::kLevelError);
  } else {
    SetCheckingState(Translate(u"VersionInfoChecked"));
    if (!stream.empty()) {
      state.latest_version = answer.latest_version;
      if (answer.kind == VersionAnswer::kNewVersion) {
        state.file_part = answer.file_part;
        SetVersionLabelHint(FormatText(Translate(u"NewVersionAvailableHint"), {answer.latest_version}));
        SetVersionLabelCaption(std::u16string(common::kProductVersion) + u" (!)");
        if (form) {
          form->new_version_label.caption = FormatText(Translate(u"NewVersionInfo"), {answer.latest_version});
          std::u16string changes;
          for (size_t i = 0; i < answer.changes.size(); ++i) {
            if (i) changes += u"\r\n";
            changes += answer.changes[i];
          }
          form->new_version_info_label.caption = changes;
          form->update_plugin_button.enabled = true;
          form->Changed();
        }
        if (CurrentUpdateSettings().auto_update) {
          FinishTransfer();
          DownloadNewVersion();
        }
      } else {
        SetVersionLabelHint(Translate(u"CheckNewVersionHint"));
        SetVersionLabelCaption(common::kProductVersion);
        if (form) {
          form->new_version_label.caption = Translate(u"LatestVersionInstalled");
          form->Changed();
        }
      }
    }
  }
  // Unless a file download is now running.
  if (!TransferInProgress() || state.kind == TransferKind::kVersion) {
    FinishTransfer();
    SetVersionLabelEnabled(true);
  }
}

void DownloadNewVersion() {
  TransferState& state = State();
  TUpdateForm* form = UpdateForm();
  if (TransferInProgress()) {
    if (form) {
      form->update_plugin_button.enabled = false;
      form->Changed();
    }
    ++state.stop;
    return;
  }
  // Nothing offered yet: there is nothing to download.
  if (state.file_part.empty()) return;
  const std::u16string target = DownloadTarget(state.file_part);
  if (platform::FileExists(target)) {
    if (form) {
      SetCheckingState(Translate(u"NewVersionDownloadedLater"));
      ShowRunTip();
    }
    return;
  }
  const UpdateSettings settings = CurrentUpdateSettings();
  std::string public_key;
  std::u16string why;
  // Without the key no file could be verified, so none is fetched.
  if (!UsablePublicKey(settings, public_key, why)) {
    SetCheckingState(why);
    common::Notify(why, false, common::kCategoryGeneral, common::kLevelWarn);
    return;
  }
  if (!IsUpdateServerUrl(settings.url)) return;
  SetCheckingState(Translate(u"DownloadingNewVersion") + u"...");
  if (form) {
    form->update_plugin_button.caption = Translate(u"UpdateStopButton");
    form->Changed();
  }
  SetVersionLabelHint(Translate(u"DownloadingNewVersion") + u"...");
  SetVersionLabelEnabled(false);
  {
    std::lock_guard lock(state.mutex);
    state.signature_url = SignatureRequestUrl(settings.url, state.file_part);
    state.target = target;
    state.public_key = public_key;
  }
  StartTransfer(FileRequestUrl(settings.url, state.file_part), &DownloadCompletion, TransferKind::kFile);
}

void DownloadCompletion() {
  TransferState& state = State();
  std::u16string last_error, verification_error, target;
  std::string stream;
  {
    std::lock_guard lock(state.mutex);
    last_error = state.last_error;
    verification_error = state.verification_error;
    target = state.target;
    stream.swap(state.stream);
  }
  TUpdateForm* form = UpdateForm();
  if (!last_error.empty()) {
    SetCheckingState(Translate(u"VersionCheckerStateError"));
    SetVersionLabelHint(Translate(u"VersionCheckerStateError"));
    common::Notify(FormatText(Translate(u"NewVersionDownloadError"), {last_error}), form != nullptr,
                   common::kCategoryGeneral, common::kLevelError);
  } else if (state.stop != 0) {
    SetCheckingState(Translate(u"DownloadStopped"));
    SetVersionLabelHint(Translate(u"CheckNewVersionHint"));
  } else {
    SetCheckingState(Translate(u"NewVersionDownloaded"));
    std::u16string save_error;
    try {
      // Only a file whose signature holds is stored.
      if (!verification_error.empty()) {
        save_error = verification_error;
      } else if (!platform::WriteWholeFile(target, stream)) {
        platform::DeleteFilePlain(target);
        save_error = FormatText(kFileWriteFailed, {target});
      }
    } catch (const std::exception& e) {
      save_error = platform::Utf8ToUtf16(e.what());
    } catch (...) {
      // The completion runs on the main thread as a posted routine: nothing may escape into the host's loop.
      save_error = Translate(u"NewFileSaveUnexpectedError");
    }
    if (save_error.empty()) {
      ShowRunTip();
      SetVersionLabelHint(FormatText(Translate(u"NewVersionDownloadedHint"), {state.latest_version}));
    } else {
      // Nothing was stored: the window must not say "downloaded".
      SetCheckingState(Translate(u"VersionCheckerStateError"));
      const std::u16string text = save_error == Translate(u"NewFileSaveUnexpectedError")
                                      ? save_error
                                      : FormatText(Translate(u"NewFileSaveError"), {save_error});
      common::Notify(text, form != nullptr, common::kCategoryGeneral, common::kLevelError);
      SetVersionLabelHint(Translate(u"NewVersionFileSaveError"));
    }
  }
  SetVersionLabelEnabled(true);
  if ((form = UpdateForm())) {
    form->update_plugin_button.enabled = true;
    form->update_plugin_button.caption = Translate(u"UpdatePluginButton");
    form->Changed();
  }
  FinishTransfer();
}

void ShowRunTip() {
  TUpdateForm* form = UpdateForm();
  // Owned by the update window when it is open, else by the main window (the application's window).
  common::ShowMessageBox(form ? form->window_handle : nullptr,
                         FormatText(Translate(u"NewVersionRunTip"),
                                    {common::ProgramTitle(), common::ProgramTitle(State().latest_version)}),
                         0);
}

void StopUpdateChecker() {
  TransferState& state = State();
  {
    std::lock_guard lock(state.mutex);
    state.abort_all = true;
    ++state.stop;
    if (state.active) state.active->Abort();
    ++state.generation;  // a completion already posted finds a newer generation and does nothing
  }
  JoinTransferThread();
  FinishTransfer();
  if (!VersionLabel().enabled) SetVersionLabelEnabled(true);
}

}  // namespace update
