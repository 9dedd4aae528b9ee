// Linked only into the test build of the plug-in: the events named in MURMUREL_PLANTED_FAULTS (element names as the
// application-wide error handler gives them, separated by ";", such as "TSpeedButton settings_button;TTimer
// cron_timer") each throw once inside their handler, so that the end-to-end window tests can prove the handler (the
// error is logged and the window goes on). The shipped library contains none of this.
#include <cstdlib>
#include <string>

#include "ui/Form_testing.h"

namespace {

struct PlantedFaults {
  PlantedFaults() {
    const char* list = std::getenv("MURMUREL_PLANTED_FAULTS");
    if (!list) return;
    std::string element;
    for (const char* c = list;; ++c) {
      if (*c == ';' || *c == '\0') {
        if (!element.empty()) ui::testing::PlantFault(element);
        element.clear();
        if (*c == '\0') break;
      } else {
        element += *c;
      }
    }
  }
};

const PlantedFaults g_planted_faults;

}  // namespace
