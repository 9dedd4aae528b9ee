// version_label of the main window: its caption and hint, and what a click on it runs. The main window starts it
// in the initial state below; the update checker takes the state and the click over.
#pragma once
#include <functional>
#include <string>

namespace ui {

struct VersionLabelState {
  std::u16string caption;
  std::u16string hint;
};

// Caption = the product version, hint "Проверить наличие новой версии".
VersionLabelState InitialVersionLabelState();
// The state the main window shows, now and when it is created later. Main thread.
VersionLabelState CurrentVersionLabelState();
void SetVersionLabelState(const VersionLabelState& state);

// What a click on version_label runs (the update window): replaced by the update checker; until then a click
// only logs that the update window is not part of this build. Main thread.
void SetVersionLabelClickHandler(std::function<void()> handler);
void version_labelClick();

}  // namespace ui
