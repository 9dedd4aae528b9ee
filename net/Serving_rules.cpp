// The defaults, shared by every listener that was not given rules of its own (tests, and a listener between a
// stop and the next start).
#include "net/Serving_rules.h"

namespace net {

std::shared_ptr<const ServingRules> DefaultServingRules() {
  static const std::shared_ptr<const ServingRules> defaults = std::make_shared<const ServingRules>();
  return defaults;
}

}  // namespace net
