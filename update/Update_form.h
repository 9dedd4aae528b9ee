// The update window's model (TUpdateForm): the state of its controls and its handlers. Portable and headless;
// the Win32 view draws this state and calls the handlers. Created, used and destroyed on the main thread; at most
// one exists, kept in one process-wide reference.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Translation.h"

namespace update {

// DownloadProgressMessage: the update window's message WM_APP + 403 and its wParam values.
inline constexpr uint32_t kDownloadProgressMessage = 0x8000 + 403;
inline constexpr uint32_t kProgressSizeKnown = 0;  // lParam: total bytes
inline constexpr uint32_t kProgressBytes = 1;      // lParam: bytes so far
inline constexpr uint32_t kProgressFinished = 2;
inline constexpr uint32_t kProgressStopped = 4;

struct LabelState {
  std::u16string caption;
};

struct ButtonState {
  std::u16string caption;
  bool enabled = false;
};

struct ProgressState {
  int64_t min = 0;
  int64_t max = 100;
  int64_t position = 0;
  int64_t step = 1;
};

class TUpdateForm : public common::TranslatableForm {
 public:
  // Creation: TranslateForm (the caption "Plugin Update", the button "Update"), then current_version_label.
  TUpdateForm();
  TUpdateForm(const TUpdateForm&) = delete;
  TUpdateForm& operator=(const TUpdateForm&) = delete;

  // Handlers.
  void FormShow();                   // CheckForNewVersion
  void update_plugin_buttonClick();  // DownloadNewVersion
  // WM_APP + 403: 0 size known (total bytes), 1 progress (bytes so far), 2 finished, 4 stopped.
  void DownloadProgressMessage(uint32_t wparam, int64_t lparam);

  // Control state, as the view draws it.
  std::u16string caption;
  LabelState current_version_label;
  LabelState checking_state_label;
  ProgressState download_progress;
  LabelState downloading_state_label;  // right-aligned
  LabelState new_version_label;        // bold, in the scroll box
  LabelState new_version_info_label;   // word-wrapped, in the scroll box
  ButtonState update_plugin_button;
  int64_t total_kilobytes = 0;  // of the current transfer

  // The view's native window (the owner of the boxes this window causes); null without a view.
  void* window_handle = nullptr;
  // Called after the update checker changed the state (the view redraws); empty: none.
  std::function<void()> on_change;
  void Changed() const {
    if (on_change) on_change();
  }

  // TranslatableForm.
  std::u16string FormName() const override { return u"UpdateForm"; }
  void SetFormCaption(const std::u16string& text) override { caption = text; }
  std::vector<common::FormComponent> Components() const override;
  void SetComponentCaption(const std::u16string& component_name, const std::u16string& text) override;
};

// The process-wide window. Create answers the existing one when there is one.
TUpdateForm* UpdateForm();
TUpdateForm& CreateUpdateForm();
void DestroyUpdateForm();
// Whether the window exists; readable from any thread (the transfer thread sends progress only then).
bool UpdateFormExists();

// Shows the window modally: the runner creates the native window for the model, shows it (calling FormShow once
// shown) and returns when it is closed. Installed by the windows; empty without them.
using ModalRunner = std::function<void(TUpdateForm&)>;
void SetUpdateFormModalRunner(ModalRunner runner);
// Creates the window unless it exists, runs it modally (without a runner: FormShow only), then destroys it.
void ShowUpdateFormModal();

}  // namespace update
