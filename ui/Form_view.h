// The view of a Form: Form_view_win.cpp draws it with Win32 controls; Form_view_posix.cpp has no screen and
// answers null, so the model runs alone. CMake picks the file by the target system.
#pragma once
#include <memory>

#include "ui/Form.h"

namespace ui {

// Creates the window of the form (hidden; the form's SetVisible shows it). Null when there is no screen or the
// window cannot be created: the model then runs without a view.
std::unique_ptr<FormView> CreateFormView(Form& form);

}  // namespace ui
