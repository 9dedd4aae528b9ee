/*
 * Joins the product name and a version into one title text.
 */
#include "common/Product.h"

namespace common {

std::u16string ProgramTitle(std::u16string_view version) {
  return std::u16string(kProductName) + u" " + std::u16string(version.empty() ? kProductVersion : version);
}

}  // namespace common
