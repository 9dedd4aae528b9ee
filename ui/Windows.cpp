// What concerns every secondary window at once.
#include "ui/Windows.h"

#include "ui/About_form.h"
#include "ui/Log_form.h"

namespace ui {

void DestroySecondaryWindows() {
  DestroyLogForm();
  DestroyAboutForm();
}

}  // namespace ui
