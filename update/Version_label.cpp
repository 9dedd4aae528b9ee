// The main window's version_label state.
#include "update/Version_label.h"

#include "common/Product.h"
#include "update/Update_form.h"

namespace update {
namespace {

// Touched only on the main thread.
VersionLabelState g_label{common::kProductVersion, kVersionLabelHint, true};
std::function<void()> g_observer;

// Runs after the state is written, so an observer that calls VersionLabel() reads the new values.
// Setting an equal value notifies too.
void Changed() {
  if (g_observer) g_observer();
}

}  // namespace

VersionLabelState VersionLabel() {
  return g_label;
}

void SetVersionLabelCaption(const std::u16string& caption) {
  g_label.caption = caption;
  Changed();
}

void SetVersionLabelHint(const std::u16string& hint) {
  g_label.hint = hint;
  Changed();
}

void SetVersionLabelEnabled(bool enabled) {
  g_label.enabled = enabled;
  Changed();
}

void ResetVersionLabel() {
  // Replaces all three fields at once, so the observer is called once and sees no half-reset
  // label.
  g_label = {common::kProductVersion, kVersionLabelHint, true};
  Changed();
}

void SetVersionLabelObserver(std::function<void()> observer) {
  // Installing does not call the observer; it first runs at the next change.
  g_observer = std::move(observer);
}

void version_labelClick() {
  ShowUpdateFormModal();
}

}  // namespace update
