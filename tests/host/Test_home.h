// One temporary host directory per test program: the plug-in's data folder, its settings and its log live there,
// so tests can read the log lines that the code under test writes.
#pragma once
#include <string>

namespace test_home {

// Creates the folder once, initialises the plug-in's data folder inside it (through a fake host that answers
// data id 2010) and returns the data folder ("...\Murmurel\").
std::u16string DataFolder();
// The text of today's log file (decoded from the ANSI code page), empty when there is none.
std::u16string LogText();
// The log text written since the mark (a previous LogText().size()).
std::u16string LogSince(size_t mark);

}  // namespace test_home
