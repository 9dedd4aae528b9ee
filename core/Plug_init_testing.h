// Test lever of the plug-in's initialisation; the product never includes this header.
#pragma once

namespace core::testing {

// Forgets the data folder so that the next initialisation asks the host again.
void ResetDataFolder();

}  // namespace core::testing
