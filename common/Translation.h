// Localization: the built-in English table merged with the language file into one translation table, looked up
// by key.
#pragma once
#include <string>
#include <vector>

namespace common {

// Builds the translation table: for every key of the built-in table, in its order, the language file's value
// from the section of the same name (not for "en"), else the built-in one; "\n" pairs become line feeds; a key
// already in the table keeps its text. The language file is the data folder + "languages\" + code + ".ini".
// Failures are logged (general category, warn); the table keeps what it got. Without a data folder (the options
// asked for before the first start) the table holds the built-in texts until the first build with the folder,
// which starts it afresh.
void LoadLanguage(const std::u16string& language_code);
// The translated text of the key, or the key followed by " (untranslated)". Callable from any thread.
std::u16string Translate(const std::u16string& key);
// "update_plugin_button" -> "UpdatePluginButton": the first character and each one after an underscore upper-cased
// (ASCII letters only), underscores removed.
std::u16string ComponentNameToKey(const std::u16string& component_name);

// A window as TranslateForm sees it: its name, and its components in creation order with their class names.
struct FormComponent {
  std::u16string name;
  std::u16string class_name;  // "TLabel", "TButton", ...
  std::u16string caption;
};

class TranslatableForm {
 public:
  virtual ~TranslatableForm() = default;
  virtual std::u16string FormName() const = 0;
  virtual void SetFormCaption(const std::u16string& caption) = 0;
  // Every component the form owns, also those placed on panels, in creation order.
  virtual std::vector<FormComponent> Components() const = 0;
  virtual void SetComponentCaption(const std::u16string& component_name, const std::u16string& caption) = 0;
};

// Sets the form's caption, and the caption of every label and button whose caption is not empty, from the table
// by ComponentNameToKey of their names.
void TranslateForm(TranslatableForm& form);

}  // namespace common
