// Test lever of the translation table; the product never includes this header.
#pragma once

namespace common::testing {

// Empties the table (in the plug-in entries are never removed while it stays loaded).
void ClearTranslations();

}  // namespace common::testing
