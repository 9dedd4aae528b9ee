// version_label's state and click, kept apart from the main window so that the update checker can own them.
#include "ui/Version_label.h"

#include "common/Global.h"
#include "common/Notif.h"
#include "ui/Main_form.h"

namespace ui {
namespace {

VersionLabelState g_state = InitialVersionLabelState();
std::function<void()> g_click;

}  // namespace

VersionLabelState InitialVersionLabelState() {
  return {common::kProductVersion, u"Проверить наличие новой версии"};
}

VersionLabelState CurrentVersionLabelState() {
  return g_state;
}

void SetVersionLabelState(const VersionLabelState& state) {
  g_state = state;
  if (TMainForm* form = MainForm()) {
    form->SetText("version_label", state.caption);
    form->SetHint("version_label", state.hint);
  }
}

void SetVersionLabelClickHandler(std::function<void()> handler) {
  g_click = std::move(handler);
}

void version_labelClick() {
  if (g_click) {
    const std::function<void()> run = g_click;
    run();
    return;
  }
  common::NotifyGeneral(u"Окно обновления не входит в эту сборку", common::kLevelNotice);
}

}  // namespace ui
