// The settings window's model: the controls of the three pages, the per-page save and the images folder's tools.
#include "ui/Settings_form.h"

#include <memory>

#include "common/Image_store.h"
#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Files.h"
#include "platform/Folder_dialog.h"
#include "platform/Main_thread.h"

namespace ui {
namespace {

// Not owned. Each form keeps a reference to the outlet it was created with, so the outlet must
// outlive an open window; setting another one here, or null, affects only the next opening.
SettingsOutlet* g_outlet = nullptr;
// Touched only on the main thread.
TSettingsForm* g_settings_form = nullptr;

using Kind = SettingsControlKind;

// The controls top to bottom on each page, then the button row. Edit texts, counts and checks are filled at
// opening.
std::vector<SettingsControl> Layout() {
  // The names given here are the keys by which the constructor, the handlers and the save methods
  // look controls up, so a renamed control must be renamed there too. Vector order is display
  // order.
  std::vector<SettingsControl> c;
  auto add = [&c](const char16_t* name, Kind kind, int page, const char16_t* text, const char16_t* hint = u"") {
    c.push_back(SettingsControl{name, kind, page, text, hint});
  };
  // Each page begins with its title label. kTitleNames runs parallel to kSettingsPageInfo, with
  // the page number as index into both.
  for (int page = 0; page < kSettingsPages; ++page) {
    static constexpr const char16_t* kTitleNames[kSettingsPages] = {u"db_title_label", u"images_title_label",
                                                                    u"add_title_label"};
    add(kTitleNames[page], Kind::kLabel, page, kSettingsPageInfo[page].title);
  }
  add(u"db_host_label", Kind::kLabel, kPageDatabase, u"Адрес хоста");
  add(u"db_host_edit", Kind::kEdit, kPageDatabase, u"");
  add(u"db_name_label", Kind::kLabel, kPageDatabase, u"Название БД");
  add(u"db_name_edit", Kind::kEdit, kPageDatabase, u"");
  add(u"db_user_label", Kind::kLabel, kPageDatabase, u"Имя пользователя");
  add(u"db_user_edit", Kind::kEdit, kPageDatabase, u"");
  add(u"db_pass_label", Kind::kLabel, kPageDatabase, u"Пароль");
  add(u"db_pass_edit", Kind::kPasswordEdit, kPageDatabase, u"");
  add(u"db_prf_label", Kind::kLabel, kPageDatabase, u"Префикс таблиц БД",
      u"Приставка к каждой таблице, создаваемой плагином murmurel");
  add(u"db_prf_edit", Kind::kEdit, kPageDatabase, u"");
  // The plug-in uses no database: both buttons are disabled and say why, instead of doing nothing silently.
  add(u"test_conn_but", Kind::kButton, kPageDatabase, u"Тест подключения", kNoDatabaseHint);
  add(u"cr_db_struct_btn", Kind::kButton, kPageDatabase, u"Построить структуру БД", kNoDatabaseHint);
  // Picks the two buttons by position, as the last two entries added so far; a control added
  // between them and these lines would be disabled in place of one of them.
  c[c.size() - 1].enabled = false;
  c[c.size() - 2].enabled = false;

  add(u"image_folder_label", Kind::kLabel, kPageImages, u"Папка изображений");
  add(u"image_folder_edit", Kind::kEdit, kPageImages, u"");
  add(u"choose_folder_button", Kind::kButton, kPageImages, u"Выбрать");
  add(u"images_total_label", Kind::kLabel, kPageImages, u"Всего изображений");
  add(u"images_count_lbl", Kind::kLabel, kPageImages, u"0");
  add(u"clear_images_button", Kind::kButton, kPageImages, u"Очистить");

  add(u"file_log_check", Kind::kCheckBox, kPageAdditional, u"Логирование в файл (папка logs)");
  add(u"log_notifications_check", Kind::kCheckBox, kPageAdditional, u"Логировать действия в чате",
      u"Включает логирование действий происходящих в чате");
  add(u"auto_start_check", Kind::kCheckBox, kPageAdditional, u"Автовключение плагина при перезагрузке сервера",
      u"Автоматически включается полная работа плагина");
  // The caption ends with a blank.
  add(u"show_work_time_check", Kind::kCheckBox, kPageAdditional, u"Показывать время работы плагина с момента запуска ",
      u"Определяет состояния показа в главном окне времени работы плагина с момента запуска");
  add(u"check_version_check", Kind::kCheckBox, kPageAdditional, u"Автоматически проверять обновления",
      u"Раз в сутки проверяет наличие новой версии");
  add(u"auto_update_check", Kind::kCheckBox, kPageAdditional, u"Автоматически обновляться до последней версии",
      u"Новая версия автоматически загружается с интернета");
  // Applies to the entry just added, auto_update_check, and so must stay directly after it.
  c.back().indent = 1;

  // Page -1 makes Visible answer true for these three whichever page is shown.
  add(u"ok_btn", Kind::kButton, -1, u"OK");
  add(u"cancel_btn", Kind::kButton, -1, u"Отмена");
  add(u"save_btn", Kind::kButton, -1, u"Применить");
  return c;
}

// The folder as the settings hold it: without trailing separators.
std::u16string WithoutTrailingSeparators(std::u16string folder) {
  while (folder.size() > 1 && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // "D:\img\/" comes back as "D:\img". A lone "\" is kept, and the size test also protects back()
  // from an empty string, which is returned as it is.
  return folder;
}

// The images page's failure: a general warning with a box, in the words of the translation table.
void ReportImagesSaveError(const std::u16string& reason) {
  common::Notify(common::FormatText(common::Translate(u"ImagesSettingsSaveError"), {reason}), true,
                 common::kCategoryGeneral, common::kLevelWarn);
}

// The other pages' failure to write the file: an error with a box, so the operator knows nothing was stored.
void ReportSettingsWriteError(const std::u16string& path) {
  common::Notify(u"Не удалось записать настройки в файл " + path, true, common::kCategoryGeneral, common::kLevelError);
}

}  // namespace

void SetSettingsOutlet(SettingsOutlet* outlet) {
  g_outlet = outlet;
}

// ---- Opening -----------------------------------------------------------------------------------------------------

TSettingsForm::TSettingsForm(SettingsOutlet& outlet) : outlet_(outlet), controls_(Layout()) {
  // One snapshot taken at opening: a setting changed elsewhere while the window is open does not
  // reach the controls.
  const SettingsWindowValues v = outlet_.Read();
  SetText(u"db_host_edit", v.host_name);
  SetText(u"db_name_edit", v.database);
  SetText(u"db_user_edit", v.user_name);
  SetText(u"db_pass_edit", v.password);
  SetText(u"db_prf_edit", v.prefix);
  SetText(u"image_folder_edit", v.images_folder);
  RefreshImagesCount(v.images_folder);
  // The result of Find is used unchecked here and below, so these names must exist in Layout.
  Find(u"file_log_check")->checked = v.file_logging;
  Find(u"log_notifications_check")->checked = v.log_notifications;
  Find(u"auto_start_check")->checked = v.auto_start;
  Find(u"show_work_time_check")->checked = v.show_work_time;
  Find(u"check_version_check")->checked = v.auto_version_check;
  SettingsControl* auto_update = Find(u"auto_update_check");
  auto_update->enabled = v.auto_version_check;
  // A stored auto_update of true with the version check off is shown unticked, and saving the
  // additional page then writes it as false.
  auto_update->checked = v.auto_version_check && v.auto_update;
}

// ---- Reading -----------------------------------------------------------------------------------------------------

SettingsControl* TSettingsForm::Find(std::u16string_view name) {
  // The pointer stays valid for the form's lifetime, because controls_ is filled once by Layout
  // and never grows or shrinks afterwards.
  for (auto& control : controls_)
    if (control.name == name) return &control;
  return nullptr;
}

const SettingsControl* TSettingsForm::Control(std::u16string_view name) const {
  for (const auto& control : controls_)
    if (control.name == name) return &control;
  return nullptr;
}

bool TSettingsForm::Visible(std::u16string_view name) const {
  const SettingsControl* control = Control(name);
  return control && (control->page < 0 || control->page == page_);
}

// An unknown name reads as empty text, just as Checked and Enabled answer false for one. A
// misspelt name in a save method would therefore store an empty value without any error.
std::u16string TSettingsForm::Text(std::u16string_view name) const {
  const SettingsControl* control = Control(name);
  return control ? control->text : std::u16string();
}

bool TSettingsForm::Checked(std::u16string_view name) const {
  const SettingsControl* control = Control(name);
  return control && control->checked;
}

bool TSettingsForm::Enabled(std::u16string_view name) const {
  const SettingsControl* control = Control(name);
  return control && control->enabled;
}

void TSettingsForm::SetText(std::u16string_view name, const std::u16string& text) {
  if (SettingsControl* control = Find(name)) control->text = text;
}

// Does nothing until SetView has been called, so the model also works without a view.
void TSettingsForm::Changed() {
  if (view_) view_->ControlsChanged();
}

// Changes only the label's text; handlers that use it call Changed themselves afterwards.
void TSettingsForm::RefreshImagesCount(const std::u16string& folder) {
  SetText(u"images_count_lbl", common::IntToText(common::CountImageFiles(folder)));
}

// ---- Input -------------------------------------------------------------------------------------------------------

bool TSettingsForm::SetEditText(std::u16string_view name, const std::u16string& text) {
  // Unlike ClickCheckBox, this does not call Changed, so the view gets no redraw request for text
  // set this way.
  SettingsControl* control = Find(name);
  if (!control || !control->enabled || (control->kind != Kind::kEdit && control->kind != Kind::kPasswordEdit))
    return false;
  control->text = text;
  return true;
}

bool TSettingsForm::ClickCheckBox(std::u16string_view name) {
  SettingsControl* control = Find(name);
  if (!control || !control->enabled || control->kind != Kind::kCheckBox) return false;
  // The toggle must come before the handler, which reads the new state through Checked. For
  // check_version_check the view is notified twice, once by the handler and once here.
  control->checked = !control->checked;
  if (name == u"check_version_check") check_version_checkClick();
  Changed();
  return true;
}

// True means that a handler ran, not that it succeeded: the result of save_btnClick is dropped
// here, and a failed save still answers true.
bool TSettingsForm::ClickButton(std::u16string_view name) {
  const SettingsControl* control = Control(name);
  if (!control || !control->enabled || control->kind != Kind::kButton) return false;
  if (name == u"ok_btn") {
    ok_btnClick();
  } else if (name == u"cancel_btn") {
    cancel_btnClick();
  } else if (name == u"save_btn") {
    save_btnClick();
  } else if (name == u"choose_folder_button") {
    choose_folder_buttonClick();
  } else if (name == u"clear_images_button") {
    clear_images_buttonClick();
  } else {
    return false;
  }
  return true;
}

// ---- Handlers ----------------------------------------------------------------------------------------------------

void TSettingsForm::settings_listClick(int index) {
  // Keeps page_ within 0 to 2, which save_btnClick relies on. Leaving a page keeps its edits in
  // the controls but saves nothing: after typing on page 0 and moving to page 2, OK stores page 2
  // only and closes.
  if (index < 0 || index >= kSettingsPages || index == page_) return;
  page_ = index;
  if (view_) view_->PageChanged();
}

void TSettingsForm::check_version_checkClick() {
  SettingsControl* auto_update = Find(u"auto_update_check");
  if (Checked(u"check_version_check")) {
    auto_update->enabled = true;
  } else {
    // The earlier tick is not remembered: with both boxes ticked, unticking and reticking the
    // version check leaves automatic update enabled but unticked.
    auto_update->checked = false;
    auto_update->enabled = false;
  }
  Changed();
}

void TSettingsForm::choose_folder_buttonClick() {
  const std::u16string current = Text(u"image_folder_edit");
  const auto chosen = platform::ChooseFolder(platform::FolderDialogRequest{
      view_ ? view_->WindowHandle() : nullptr, common::Translate(u"ImageFolderChooseLabel"), u"C:", current});
  // On cancel the edit keeps its text. The image count is not refreshed for a newly chosen folder;
  // it changes when the images page is saved.
  if (chosen) SetText(u"image_folder_edit", *chosen);
  Changed();
}

void TSettingsForm::clear_images_buttonClick() {
  common::ClearImageFolder(view_ ? view_->WindowHandle() : nullptr);
  // Counts the folder in effect, not the one in the edit, which may hold an unsaved choice.
  // Counting again from the folder gives the right number even if files were left in place.
  RefreshImagesCount(common::ImagesFolder());
  Changed();
}

bool TSettingsForm::SaveDatabasePage() {
  // Five strings of one type in a row: the compiler cannot notice two swapped ones, so the order
  // must match WriteDatabase.
  const bool written = outlet_.WriteDatabase(Text(u"db_host_edit"), Text(u"db_name_edit"), Text(u"db_user_edit"),
                                             Text(u"db_pass_edit"), Text(u"db_prf_edit"));
  if (!written) ReportSettingsWriteError(outlet_.SettingsFilePath());
  return written;
}

bool TSettingsForm::SaveImagesPage() {
  // Trimmed before anything else, so that the existence check, the creation, the stored value and
  // the edit all use the same spelling.
  const std::u16string folder = WithoutTrailingSeparators(Text(u"image_folder_edit"));
  // A folder that does not exist is created, so that no image is lost after the save; one that cannot be
  // created is not taken, and the folder in effect stays.
  if (folder.empty()) {
    ReportImagesSaveError(u"папка не указана");
    return false;
  }
  if (!platform::FolderExists(folder) && !platform::CreateFolderTree(folder)) {
    ReportImagesSaveError(u"не удалось создать папку " + folder);
    return false;
  }
  // In effect at once, even when the file cannot be written.
  const bool written = outlet_.WriteImagesFolder(folder);
  if (!written) ReportImagesSaveError(u"не удалось записать файл " + outlet_.SettingsFilePath());
  // Reached after a failed write too, since the folder is in effect by then. An edit holding
  // "D:\img\" now shows "D:\img".
  SetText(u"image_folder_edit", folder);
  RefreshImagesCount(folder);
  Changed();
  return written;
}

bool TSettingsForm::SaveAdditionalPage() {
  // Six flags in the order of WriteGeneral, which differs from the order of the boxes on the page:
  // automatic update comes before the version check. Swapped ones would compile unnoticed.
  const bool written = outlet_.WriteGeneral(Checked(u"file_log_check"), Checked(u"auto_start_check"),
                                            Checked(u"show_work_time_check"), Checked(u"auto_update_check"),
                                            Checked(u"check_version_check"), Checked(u"log_notifications_check"));
  if (!written) ReportSettingsWriteError(outlet_.SettingsFilePath());
  return written;
}

// The result decides whether ok_btnClick closes the window, so each page must answer false when
// its save fails.
bool TSettingsForm::save_btnClick() {
  switch (page_) {
    case kPageDatabase:
      return SaveDatabasePage();
    case kPageImages:
      return SaveImagesPage();
    case kPageAdditional:
      return SaveAdditionalPage();
    default:
      return false;
  }
}

void TSettingsForm::ok_btnClick() {
  if (save_btnClick()) Close();
}

void TSettingsForm::cancel_btnClick() {
  Close();
}

void TSettingsForm::Close() {
  // Only marks the form closed and asks the view to end its loop. The form itself lives until
  // modal_loop returns in ShowSettingsForm, so the handler that called this can finish safely on
  // it.
  closed_ = true;
  if (view_) view_->Close();
}

// ---- The one window -----------------------------------------------------------------------------------------------

bool ShowSettingsForm(const std::function<void(TSettingsForm&)>& modal_loop) {
  // The lambda captures this variable and modal_loop by reference, which relies on Send returning
  // only after the lambda has run. The call therefore lasts as long as the window is open.
  bool shown = false;
  platform::Send([&] {
    // A second request can arrive while modal_loop is still running for the first. The view may
    // still be null if none has been attached yet.
    if (g_settings_form) {
      if (SettingsView* view = g_settings_form->view()) view->Focus();
      return;
    }
    if (!g_outlet) return;
    auto form = std::make_unique<TSettingsForm>(*g_outlet);
    // Set before the loop starts, so that requests and SettingsForm calls made during it find the
    // open form.
    g_settings_form = form.get();
    // The reference goes however the loop ends, before the form is destroyed.
    struct ClearReference {
      // Locals are destroyed in reverse order, so declaring this after form clears the pointer
      // first, also when modal_loop throws. Declared above form, it would leave the pointer
      // dangling while the form is destroyed.
      ~ClearReference() { g_settings_form = nullptr; }
    } clear_reference;
    modal_loop(*form);
    shown = true;
  });
  return shown;
}

// The pointer is good only while the modal loop runs; fetch it anew for each use and do not store
// it.
TSettingsForm* SettingsForm() {
  return g_settings_form;
}

}  // namespace ui
