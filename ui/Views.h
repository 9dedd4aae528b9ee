// The views of the windows whose models are not ui::Form: the connections list, the settings window and the update
// window. The *_view_win.cpp files draw them with Win32; Views_posix.cpp has no screen, so the models run alone.
#pragma once
#include <memory>

#include "ui/Connections_form.h"

namespace ui {

// The connections window's view for an open model, shown at once (null without a screen). It lives as long as the
// model and is destroyed before it.
std::unique_ptr<ConnectionsListView> CreateConnectionsListView(TConnectionsList& list);

// Installs the update window's modal runner (update::SetUpdateFormModalRunner); without a screen, none.
void InstallUpdateFormView();
// Ends the update window's modal loop when it is open (plug-in stop); the window is then destroyed by its runner.
void EndUpdateFormView();

}  // namespace ui
