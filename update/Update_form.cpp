// The update window's model.
#include "update/Update_form.h"

#include <atomic>
#include <memory>

#include "common/Product.h"
#include "common/Text_utils.h"
#include "update/Update_checker.h"

namespace update {
namespace {

// Touched only on the main thread, but for the flag that other threads read.
std::unique_ptr<TUpdateForm> g_form;
// Set after the form is built and cleared before it is freed. Other threads read this flag instead
// of g_form, because a unique_ptr may not be read while the main thread changes it.
std::atomic<bool> g_form_exists{false};
ModalRunner g_runner;

// Design-time captions: only the button has one, so TranslateForm gives it its text; the labels start empty.
constexpr char16_t kButtonDesignCaption[] = u"Обновить";

// Rounds up, so a started kilobyte counts as a whole one: 1 byte gives 1, 1024 give 1, 1025 give
// 2. Zero and negative sizes give 0.
int64_t CeilKilobytes(int64_t bytes) {
  return bytes <= 0 ? 0 : (bytes + 1023) / 1024;
}

}  // namespace

TUpdateForm::TUpdateForm() {
  caption = FormName();
  update_plugin_button.caption = kButtonDesignCaption;
  update_plugin_button.enabled = false;
  common::TranslateForm(*this);
  // Set after TranslateForm because this text needs the product version filled in, which a plain
  // translated caption would lack.
  current_version_label.caption =
      common::FormatText(common::Translate(u"CurrentVersionLabel"), {common::kProductVersion});
}

// These names are the keys that SetComponentCaption compares, so a rename must be made in both.
// The progress bar and the scroll box are listed with an empty caption and have no branch there.
std::vector<common::FormComponent> TUpdateForm::Components() const {
  return {
      {u"current_version_label", u"TLabel", current_version_label.caption},
      {u"checking_state_label", u"TLabel", checking_state_label.caption},
      {u"download_progress", u"TProgressBar", u""},
      {u"downloading_state_label", u"TLabel", downloading_state_label.caption},
      {u"new_version_scroll", u"TScrollBox", u""},
      {u"new_version_label", u"TLabel", new_version_label.caption},
      {u"new_version_info_label", u"TLabel", new_version_info_label.caption},
      {u"update_plugin_button", u"TButton", update_plugin_button.caption},
  };
}

void TUpdateForm::SetComponentCaption(const std::u16string& component_name, const std::u16string& text) {
  if (component_name == u"current_version_label") current_version_label.caption = text;
  if (component_name == u"checking_state_label") checking_state_label.caption = text;
  if (component_name == u"downloading_state_label") downloading_state_label.caption = text;
  if (component_name == u"new_version_label") new_version_label.caption = text;
  if (component_name == u"new_version_info_label") new_version_info_label.caption = text;
  if (component_name == u"update_plugin_button") update_plugin_button.caption = text;
}

void TUpdateForm::FormShow() {
  CheckForNewVersion();
}

void TUpdateForm::update_plugin_buttonClick() {
  DownloadNewVersion();
}

// Size known must come before progress, since each progress text reuses the total stored here. The
// bar counts bytes and the text kilobytes: a size of 2500 shows "0 / 3", and 1025 bytes received
// then show "2 / 3 Кб".
void TUpdateForm::DownloadProgressMessage(uint32_t wparam, int64_t lparam) {
  switch (wparam) {
    case kProgressSizeKnown:
      total_kilobytes = CeilKilobytes(lparam);
      download_progress.max = lparam;
      download_progress.position = 0;
      downloading_state_label.caption = common::FormatText(u"0 / %s", {common::IntToText(total_kilobytes)});
      break;
    case kProgressBytes:
      download_progress.position = lparam;
      downloading_state_label.caption = common::FormatText(
          u"%s / %s Кб", {common::IntToText(CeilKilobytes(lparam)), common::IntToText(total_kilobytes)});
      break;
    // Unlike a stopped transfer, a finished one leaves the bar where the last progress message put
    // it.
    case kProgressFinished:
      downloading_state_label.caption.clear();
      break;
    case kProgressStopped:
      downloading_state_label.caption.clear();
      download_progress.position = 0;
      break;
    default:
      // An unknown value changes nothing, so it returns before Changed and causes no redraw.
      return;
  }
  Changed();
}

TUpdateForm* UpdateForm() {
  return g_form.get();
}

TUpdateForm& CreateUpdateForm() {
  if (!g_form) {
    g_form = std::make_unique<TUpdateForm>();
    g_form_exists = true;
  }
  return *g_form;
}

void DestroyUpdateForm() {
  // The flag goes off first, so another thread that asks during the destruction is already told
  // there is no window.
  g_form_exists = false;
  g_form.reset();
}

bool UpdateFormExists() {
  return g_form_exists;
}

void SetUpdateFormModalRunner(ModalRunner runner) {
  g_runner = std::move(runner);
}

void ShowUpdateFormModal() {
  // A form that already exists is reused and still destroyed at the end, so a pointer taken from
  // UpdateForm() must not be kept past this call.
  TUpdateForm& form = CreateUpdateForm();
  // The form is destroyed however its showing ends.
  struct Destroy {
    ~Destroy() { DestroyUpdateForm(); }
  } destroy;
  if (g_runner)
    g_runner(form);
  else
    form.FormShow();
}

}  // namespace update
