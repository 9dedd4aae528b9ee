// The main window's version_label as the update checker drives it: its caption, hint and whether it is enabled.
// The main window's view draws this state and calls version_labelClick; everything here runs on the main thread.
#pragma once
#include <functional>
#include <string>

namespace update {

struct VersionLabelState {
  std::u16string caption;  // the product version, + " (!)" while a newer one is offered
  std::u16string hint;
  bool enabled = true;
};

// The initial hint, before any check.
inline constexpr char16_t kVersionLabelHint[] = u"Проверить наличие новой версии";

VersionLabelState VersionLabel();
void SetVersionLabelCaption(const std::u16string& caption);
void SetVersionLabelHint(const std::u16string& hint);
void SetVersionLabelEnabled(bool enabled);
// Back to the state at load (tests, and a new main window).
void ResetVersionLabel();

// Called after every change of the label's state (the main window's view installs it to redraw; empty: none).
void SetVersionLabelObserver(std::function<void()> observer);

// The label's click: creates the update window if it does not exist, shows it modally through the installed
// runner, then destroys it. Without a runner (no windows) the window is created, shown (which starts a version
// check) and destroyed at once; the check carries on and updates only this label.
void version_labelClick();

}  // namespace update
