// The connections and settings windows are not part of this build yet: the main window's buttons reach them
// through these two functions, which open nothing for now. Each window's own module replaces its function.
#include "ui/Windows.h"

namespace ui {

void ShowConnectionsWindow() {}
void ShowSettingsWindow() {}

}  // namespace ui
