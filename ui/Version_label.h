// version_label of the main window. The update checker owns its state (update/Version_label: caption, hint,
// enabled, and the click that opens the update window); this module draws that state on the main window whenever
// it changes and routes the label's click. Everything here runs on the main thread.
#pragma once
#include <functional>
#include <string>

namespace ui {

class TMainForm;

struct VersionLabelState {
  std::u16string caption;
  std::u16string hint;
  bool enabled = true;
};

// The state the update checker gives the label now.
VersionLabelState CurrentVersionLabelState();

// Draws the current state on form and redraws it after every change of the checker's state until detached.
void AttachVersionLabel(TMainForm& form);
void DetachVersionLabel();

// What a click on version_label runs: the update checker's click (the update window), unless a test replaced it.
void SetVersionLabelClickHandler(std::function<void()> handler);
void version_labelClick();

}  // namespace ui
