// The application-wide error handler as the plug-in's windows call it. Alone in its file: a build for tests links
// ui/Form_testing.cpp, which defines RunGuarded with planted faults, and this object is then never linked.
#include "ui/Form.h"

namespace ui {

void RunGuarded(const std::string& element, const std::function<void()>& handler) {
  RunCatchingErrors(element, handler);
}

}  // namespace ui
