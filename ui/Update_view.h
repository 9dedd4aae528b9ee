// The update window's view: Update_view_win.cpp runs it modally with Win32; without a screen (Views_posix.cpp)
// there is no runner and the update checker's model runs alone.
#pragma once

namespace ui {

// Installs the update window's modal runner (update::SetUpdateFormModalRunner); without a screen, none.
void InstallUpdateFormView();
// Ends the update window's modal loop when it is open (plug-in stop); the window is then destroyed by its runner.
void EndUpdateFormView();

}  // namespace ui
