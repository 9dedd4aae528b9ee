// Linux has no desktop for the plug-in's windows: forms run as models without a view.
#include "ui/Form_view.h"

namespace ui {

std::unique_ptr<FormView> CreateFormView(Form&) {
  return nullptr;
}

}  // namespace ui
