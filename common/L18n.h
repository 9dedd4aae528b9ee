// Localization: the built-in English table merged with the language file into one translation table.
#pragma once
#include <string>

namespace common {

// Builds the translation table once per load: the language file's texts first, then the built-in English ones
// for keys still missing.
void LoadLanguage(const std::u16string& language_code);
// The translated text of the key, or the key followed by " (untranslated)".
std::u16string Translate(const std::u16string& key);

}  // namespace common
