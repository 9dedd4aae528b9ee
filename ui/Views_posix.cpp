// Without a screen the connections, settings and update windows have no views: their models run alone.
#include "ui/Connections_view.h"
#include "ui/Settings_form.h"
#include "ui/Update_view.h"
#include "ui/Windows.h"

namespace ui {

std::unique_ptr<ConnectionsListView> CreateConnectionsListView(TConnectionsList&) {
  return nullptr;
}

void InstallUpdateFormView() {}
void UnregisterViewClasses() {}
void EndUpdateFormView() {}

// Nothing to show: the settings are changed in settings.ini.
void ShowSettingsFormOnScreen() {}

}  // namespace ui
