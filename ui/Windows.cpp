// What concerns every secondary window at once.
#include "ui/Windows.h"

#include "ui/About_form.h"
#include "ui/Connections_form.h"
#include "ui/Log_form.h"
#include "ui/Settings_form.h"
#include "ui/Update_view.h"

namespace ui {

void DestroySecondaryWindows() {
  DestroyLogForm();
  DestroyAboutForm();
  CloseConnectionsList();
  // The modal windows end their loops; their runners destroy them once the loops have returned.
  if (TSettingsForm* settings = SettingsForm())
    if (SettingsView* view = settings->view()) view->Close();
  EndUpdateFormView();
}

}  // namespace ui
