// version_label drawn from the update checker's state, and its click.
#include "ui/Version_label.h"

#include "ui/Main_form.h"
#include "update/Version_label.h"

namespace ui {
namespace {

// Draws the update checker's label state on the main window and routes the label's click.
// AttachVersionLabel draws once, then sets an observer that looks up the main form at each change
// and does nothing when there is none. An empty g_click means the checker's own click.
std::function<void()> g_click;

void Draw(TMainForm& form) {
  const VersionLabelState state = CurrentVersionLabelState();
  form.SetText("version_label", state.caption);
  form.SetHint("version_label", state.hint);
  form.SetEnabled("version_label", state.enabled);
}

}  // namespace

VersionLabelState CurrentVersionLabelState() {
  const update::VersionLabelState label = update::VersionLabel();
  return {label.caption, label.hint, label.enabled};
}

void AttachVersionLabel(TMainForm& form) {
  Draw(form);
  update::SetVersionLabelObserver([] {
    if (TMainForm* main = MainForm()) Draw(*main);
  });
}

void DetachVersionLabel() {
  update::SetVersionLabelObserver(nullptr);
}

void SetVersionLabelClickHandler(std::function<void()> handler) {
  g_click = std::move(handler);
}

void version_labelClick() {
  // Runs a copy, so a handler that replaces g_click does not destroy itself while running.
  const std::function<void()> run = g_click ? g_click : std::function<void()>(update::version_labelClick);
  run();
}

}  // namespace ui
