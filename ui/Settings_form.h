// The settings window's model (TSettingsForm): three pages (database, images, additional options), one shown at a
// time, each saved on its own. Portable and headless: a Win32 view draws the controls by name and feeds the user's
// input back. The plug-in's settings belong to the core, which installs the outlet the window reads and writes
// them through. Everything here runs on the main thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// ---- The settings as the window sees them ----------------------------------------------------------------------
struct SettingsWindowValues {
  // Section "DB Connection Properties": shown, edited and stored; the plug-in uses no database.
  std::u16string host_name;
  std::u16string database;
  std::u16string user_name;
  std::u16string password;  // in clear in memory; the outlet stores it protected
  std::u16string prefix;
  // Section "Images".
  std::u16string images_folder;
  // Section "Additional Properties".
  bool file_logging = true;
  bool log_notifications = false;
  bool auto_start = true;
  bool show_work_time = true;
  bool auto_version_check = true;
  bool auto_update = false;
};

// Installed by the core, which owns the settings. Every writer changes the values in memory first (the images
// folder is then in effect at once), then writes its keys to settings.ini; false when the file was not written.
class SettingsOutlet {
 public:
  virtual ~SettingsOutlet() = default;
  virtual SettingsWindowValues Read() const = 0;
  virtual bool WriteDatabase(const std::u16string& host_name, const std::u16string& database,
                             const std::u16string& user_name, const std::u16string& password,
                             const std::u16string& prefix) = 0;
  virtual bool WriteImagesFolder(const std::u16string& folder) = 0;
  virtual bool WriteGeneral(bool file_logging, bool auto_start, bool show_work_time, bool auto_update,
                            bool auto_version_check, bool log_notifications) = 0;
  virtual std::u16string SettingsFilePath() const = 0;
};
void SetSettingsOutlet(SettingsOutlet* outlet);

// ---- The window --------------------------------------------------------------------------------------------------
inline constexpr int kSettingsWidth = 545;  // fixed size, frame included
inline constexpr int kSettingsHeight = 435;
inline constexpr char16_t kSettingsCaption[] = u"Настройки";

enum SettingsPage : int { kPageDatabase = 0, kPageImages = 1, kPageAdditional = 2 };
inline constexpr int kSettingsPages = 3;
struct SettingsPageInfo {
  const char16_t* name;   // the page's control name
  const char16_t* item;   // its item in settings_list
  const char16_t* title;  // the title at the top of the page
};
inline constexpr SettingsPageInfo kSettingsPageInfo[kSettingsPages] = {
    {u"db_s_page", u"Соединение с БД", u"Настройки соединения с БД MySQL"},
    {u"images_s_page", u"Изображения", u"Настройки изображений"},
    {u"add_s_page", u"Дополнительно", u"Дополнительные настройки"},
};

// The hint of the two database buttons, which do nothing because the plug-in uses no database.
inline constexpr char16_t kNoDatabaseHint[] = u"Недоступно: плагин не использует базу данных";

enum class SettingsControlKind { kLabel, kEdit, kPasswordEdit, kButton, kCheckBox };

struct SettingsControl {
  std::u16string name;
  SettingsControlKind kind;
  int page;             // -1 for the controls outside the pages (the button row)
  std::u16string text;  // the caption of a label, button or check box; the text of an edit
  std::u16string hint;  // empty: none
  bool enabled = true;
  bool checked = false;  // check boxes only
  int indent = 0;        // 1 for a check box indented under the one above it
};
inline constexpr char16_t kPasswordChar = u'*';  // what the masked edit shows for each character

// Implemented by the Win32 view; calls come on the main thread after the model has changed.
class SettingsView {
 public:
  virtual ~SettingsView() = default;
  virtual void ControlsChanged() {}  // texts, checks or enabled states changed: redraw from the model
  virtual void PageChanged() {}      // another page is shown
  virtual void Focus() {}            // a second request to show the window
  virtual void Close() {}            // end the modal loop
  virtual void* WindowHandle() const { return nullptr; }  // the owner of boxes and shell dialogs
};

class TSettingsForm {
 public:
  // Opening: page 0 shown and selected, the edits and the image count from the values in effect, the check
  // boxes from them (automatic update unticked and disabled while the version check is off).
  explicit TSettingsForm(SettingsOutlet& outlet);
  TSettingsForm(const TSettingsForm&) = delete;
  TSettingsForm& operator=(const TSettingsForm&) = delete;

  void SetView(SettingsView* view) { view_ = view; }
  SettingsView* view() const { return view_; }

  int page() const { return page_; }  // the page shown, which is also the item selected in settings_list
  const std::vector<SettingsControl>& controls() const { return controls_; }
  // The control of that name, or null.
  const SettingsControl* Control(std::u16string_view name) const;
  // Shown: outside the pages, or on the page shown.
  bool Visible(std::u16string_view name) const;
  std::u16string Text(std::u16string_view name) const;
  bool Checked(std::u16string_view name) const;
  bool Enabled(std::u16string_view name) const;

  // ---- The user's input ----
  // Typing into an edit; false for a name that is not an enabled edit.
  bool SetEditText(std::u16string_view name, const std::u16string& text);
  // A click on an enabled check box: toggles it, then runs its click handler; false otherwise.
  bool ClickCheckBox(std::u16string_view name);
  // A click on an enabled button by name (the three of the button row and those of the pages); false otherwise.
  bool ClickButton(std::u16string_view name);

  // ---- The handlers ----
  // Index -1 or the page shown: nothing; otherwise that page is shown.
  void settings_listClick(int index);
  // Ticked: the automatic update box is enabled; unticked: it is unticked and disabled.
  void check_version_checkClick();
  // The folder dialog, starting at the edit's text; the folder chosen goes into the edit (nothing when cancelled).
  // Nothing is saved.
  void choose_folder_buttonClick();
  // Every .jpg file of the images folder in effect to the recycle bin (the shell asks, owned by this window),
  // then the count of that folder again.
  void clear_images_buttonClick();
  // "Применить": saves the page shown, and only that page; true when it was saved.
  bool save_btnClick();
  // "OK": saves the page shown, then closes, unless the save failed (its box has told the user why).
  void ok_btnClick();
  // "Отмена": closes without saving; what "Применить" saved stays saved.
  void cancel_btnClick();
  bool closed() const { return closed_; }

 private:
  SettingsControl* Find(std::u16string_view name);
  void SetText(std::u16string_view name, const std::u16string& text);
  void RefreshImagesCount(const std::u16string& folder);
  bool SaveDatabasePage();
  bool SaveImagesPage();
  bool SaveAdditionalPage();
  void Close();
  void Changed();

  SettingsOutlet& outlet_;
  SettingsView* view_ = nullptr;
  std::vector<SettingsControl> controls_;
  int page_ = kPageDatabase;
  bool closed_ = false;
};

// ---- The one window -----------------------------------------------------------------------------------------------
// Shows the window modally with the installed outlet: creates the form, hands it to modal_loop (the view's modal
// loop, which returns once the window is closed) and destroys it. A request while it is open only focuses it and
// answers false; so does a request without an installed outlet.
bool ShowSettingsForm(const std::function<void(TSettingsForm&)>& modal_loop);
// The open window, or null. Main thread only.
TSettingsForm* SettingsForm();
// ShowSettingsForm with the screen's modal window (Settings_view_win.cpp); without a screen nothing is shown.
void ShowSettingsFormOnScreen();

}  // namespace ui
