// The settings window's model over the real settings (core's outlet, settings.ini in a temporary data folder):
// the controls show the values in effect, "Применить" and "OK" save only the page shown, the automatic update
// follows the version check, the images folder is counted, cleared, chosen and created, and the password never
// reaches the file in clear.
#include "ui/Settings_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Image_store.h"
#include "core/Plug_init.h"
#include "core/Settings.h"
#include "core/Settings_outlet.h"
#include "host/Fake_host.h"
#include "platform/Files.h"
#include "platform/Folder_dialog.h"
#include "platform/Ini.h"
#include "platform/Message_box.h"
#include "platform/Protect.h"
#include "platform/Text.h"
#include "ui/Windows.h"

namespace {

namespace fs = std::filesystem;

// Members are built before SetUp runs, so the fake host is in place when the plug-in is
// initialised, and they outlive TearDown, so the hooks set there can still reach them until they
// are removed.
class SettingsForm : public testing::Test {
 protected:
  void SetUp() override {
    core::InitPlugin();
    // Each box is answered at once with OK, so no test waits on a dialog. The texts are kept, and
    // a test proves silence by finding boxes_ empty.
    platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& request) {
      boxes_.push_back(request.text);
      return platform::kAnswerOk;
    });
  }
  // The message hook captures this fixture, and the folder hook of one test captures that test's
  // locals by reference. Replacing both with empty functions keeps a later call from reaching
  // objects that are gone.
  void TearDown() override {
    platform::SetMessageBoxHook({});
    platform::SetFolderDialogHook({});
  }

  static std::u16string Path(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }
  std::u16string Ini() const { return core::SettingsFilePath(); }
  // Reads the file itself, not the settings in memory. An absent key gives no value, which differs
  // from a stored "0"; the tests rely on this to tell a page that was not saved from one saved
  // with its boxes off.
  std::optional<std::u16string> Stored(const std::u16string& section, const std::u16string& key) const {
    return platform::ReadIniValue(Ini(), section, key);
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete when
  // the next line runs. The parent folder must exist already: a failed open is silent here.
  static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

  fake_host::Home host_;
  std::vector<std::u16string> boxes_;
};

TEST_F(SettingsForm, OpeningShowsTheValuesInEffectWithTheCaptionsOfEveryControl) {
  // The values go into the file first, then LoadSettings puts them in effect, and the window is
  // created last. With another order the controls would show the defaults.
  ASSERT_TRUE(platform::WriteIniValue(Ini(), u"DB Connection Properties", u"HostName", u"db.local"));
  // The file has to hold the protected form, because that is what loading expects under this key.
  // value() throws if the protection fails, which ends the test here and not at a later
  // comparison.
  ASSERT_TRUE(platform::WriteIniValue(Ini(), u"DB Connection Properties", u"Password",
                                      platform::ProtectSecret(u"s3cret").value()));
  ASSERT_TRUE(platform::WriteIniValue(Ini(), u"Additional Properties", u"ShowWorkTime", u"0"));
  ASSERT_TRUE(platform::WriteIniValue(Ini(), u"Additional Properties", u"LogNotifications", u"1"));
  core::LoadSettings();
  const fs::path images = host_.DataFolder() / "images";
  fs::create_directories(images);
  // The count expected below is 2: a.jpg and b.jpg are counted, c.png is not.
  for (const char* name : {"a.jpg", "b.jpg", "c.png"}) Touch(images / name);

  ui::TSettingsForm form(core::SettingsWindowOutlet());
  EXPECT_EQ(form.page(), ui::kPageDatabase);
  EXPECT_EQ(form.Text(u"db_host_edit"), u"db.local");
  EXPECT_EQ(form.Text(u"db_pass_edit"), u"s3cret") << "the masked edit holds the password in clear";
  EXPECT_EQ(form.Control(u"db_pass_edit")->kind, ui::SettingsControlKind::kPasswordEdit);
  EXPECT_EQ(form.Text(u"image_folder_edit"), core::CurrentSettings().local_folder);
  EXPECT_EQ(form.Text(u"images_count_lbl"), u"2");
  EXPECT_TRUE(form.Checked(u"file_log_check"));
  EXPECT_TRUE(form.Checked(u"log_notifications_check"));
  EXPECT_FALSE(form.Checked(u"show_work_time_check"));
  // The test wrote no key for the last two boxes, so their defaults show: the version check is on,
  // which enables the automatic update box, and that box starts unticked.
  EXPECT_TRUE(form.Checked(u"check_version_check"));
  EXPECT_TRUE(form.Enabled(u"auto_update_check"));
  EXPECT_FALSE(form.Checked(u"auto_update_check"));

  // Captions are compared exactly, so the trailing space in the working time caption is part of
  // the expected text. Trimming it here or in the form alone breaks the test.
  const std::map<std::u16string, std::u16string> captions = {
      {u"db_prf_label", u"Префикс таблиц БД"},
      {u"test_conn_but", u"Тест подключения"},
      {u"cr_db_struct_btn", u"Построить структуру БД"},
      {u"choose_folder_button", u"Выбрать"},
      {u"clear_images_button", u"Очистить"},
      {u"file_log_check", u"Логирование в файл (папка logs)"},
      {u"show_work_time_check", u"Показывать время работы плагина с момента запуска "},
      {u"auto_update_check", u"Автоматически обновляться до последней версии"},
      {u"ok_btn", u"OK"},
      {u"cancel_btn", u"Отмена"},
      {u"save_btn", u"Применить"},
  };
  for (const auto& [name, caption] : captions) EXPECT_EQ(form.Text(name), caption) << platform::Utf16ToUtf8(name);
  EXPECT_EQ(form.Control(u"db_prf_label")->hint, u"Приставка к каждой таблице, создаваемой плагином murmurel");

  // The database buttons do nothing: disabled, and their hint says why.
  for (const char16_t* name : {u"test_conn_but", u"cr_db_struct_btn"}) {
    EXPECT_FALSE(form.Enabled(name));
    EXPECT_EQ(form.Control(name)->hint, ui::kNoDatabaseHint);
    // The return value tells whether the click was taken, so a disabled button can be told from
    // one whose handler ran.
    EXPECT_FALSE(form.ClickButton(name));
  }
  // One page at a time.
  EXPECT_TRUE(form.Visible(u"db_host_edit"));
  EXPECT_FALSE(form.Visible(u"image_folder_edit"));
  EXPECT_TRUE(form.Visible(u"save_btn"));
  form.settings_listClick(2);
  EXPECT_FALSE(form.Visible(u"db_host_edit"));
  EXPECT_TRUE(form.Visible(u"auto_start_check"));
  // An index of -1 is what a list box reports with nothing selected. The form ignores it and stays
  // on page 2, so there is still a page for the save buttons to work on.
  form.settings_listClick(-1);
  EXPECT_EQ(form.page(), 2);
}

// All three pages are touched before OK, the first two with changes that must be lost, so saving
// every page by mistake would leave a trace in the file or in the settings.
TEST_F(SettingsForm, OkSavesOnlyThePageShown) {
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  ASSERT_TRUE(form.SetEditText(u"db_host_edit", u"changed.host"));
  form.settings_listClick(ui::kPageAdditional);
  ASSERT_TRUE(form.ClickCheckBox(u"auto_start_check"));  // on by default: now off, but not saved
  form.settings_listClick(ui::kPageImages);
  // This folder does not exist yet, so finding it after the click proves that saving created it.
  const std::u16string folder = Path(host_.DataFolder() / "pictures");
  ASSERT_TRUE(form.SetEditText(u"image_folder_edit", folder));
  ASSERT_TRUE(form.ClickButton(u"ok_btn"));
  EXPECT_TRUE(form.closed());

  EXPECT_EQ(Stored(u"Images", u"LocalFolder"), folder);
  EXPECT_FALSE(Stored(u"Additional Properties", u"AutoStart")) << "page 2 was not shown, so it was not saved";
  EXPECT_FALSE(Stored(u"DB Connection Properties", u"HostName"));
  // The click on the box changed only the control. The settings in memory keep the default as
  // well, not just the file.
  EXPECT_TRUE(core::CurrentSettings().auto_start);
  EXPECT_EQ(core::CurrentSettings().db.host_name, u"");
  EXPECT_EQ(common::ImagesFolder(), folder) << "the new folder is in effect at once";
  EXPECT_TRUE(platform::FolderExists(folder)) << "a folder that did not exist is created";
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SettingsForm, ApplyOnEachPageWritesItsKeysAndThePasswordOnlyProtected) {
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  ASSERT_TRUE(form.SetEditText(u"db_host_edit", u"db.example"));
  ASSERT_TRUE(form.SetEditText(u"db_name_edit", u"chat"));
  ASSERT_TRUE(form.SetEditText(u"db_user_edit", u"admin"));
  // Cyrillic letters make the round trip cover text outside ASCII, and make the three encodings
  // searched for below differ from one another.
  ASSERT_TRUE(form.SetEditText(u"db_pass_edit", u"Пароль-42"));
  ASSERT_TRUE(form.SetEditText(u"db_prf_edit", u"cf_"));
  ASSERT_TRUE(form.save_btnClick());
  EXPECT_FALSE(form.closed()) << "Применить keeps the window open";
  EXPECT_EQ(Stored(u"DB Connection Properties", u"HostName"), u"db.example");
  EXPECT_EQ(Stored(u"DB Connection Properties", u"Database"), u"chat");
  EXPECT_EQ(Stored(u"DB Connection Properties", u"User_Name"), u"admin");
  EXPECT_EQ(Stored(u"DB Connection Properties", u"Prefix"), u"cf_");
  const auto stored_password = Stored(u"DB Connection Properties", u"Password");
  ASSERT_TRUE(stored_password);
  // The stored text is unprotected before it is compared, since its protected form cannot be
  // predicted.
  EXPECT_EQ(platform::UnprotectSecret(*stored_password), u"Пароль-42");
  std::string file;
  ASSERT_TRUE(platform::ReadWholeFile(Ini(), file));
  // The protected form is random-looking text that may contain any digits, so the clear text is looked for whole,
  // in each encoding a file could hold it in.
  const std::u16string clear = u"Пароль-42";
  // The UTF-16 form is taken as raw bytes in the machine's own order: 9 characters of 2 bytes give
  // an 18-byte string to search for.
  const std::string utf16(reinterpret_cast<const char*>(clear.data()), clear.size() * sizeof(char16_t));
  // Inside this loop the name form means one encoded password and hides the window of the same
  // name. The window is used again only after the loop.
  for (const std::string& form : {platform::ToAnsi(clear), platform::Utf16ToUtf8(clear), utf16})
    EXPECT_EQ(file.find(form), std::string::npos) << "the password is never in the file in clear";
  // Nothing from the additional page is in the file yet, so the keys checked further down come
  // from the second save.
  EXPECT_FALSE(Stored(u"Additional Properties", u"FileLogging"));

  form.settings_listClick(ui::kPageAdditional);
  // Both boxes are on by default, so one click turns each off and the save must write "0" for
  // them.
  ASSERT_TRUE(form.ClickCheckBox(u"file_log_check"));
  ASSERT_TRUE(form.ClickCheckBox(u"show_work_time_check"));
  ASSERT_TRUE(form.save_btnClick());
  // Saving the page writes its six keys, not just the two that changed: AutoStart and
  // AutoVersionCheck are stored as "1", AutoUpdate and LogNotifications as "0", all at their
  // defaults.
  const std::map<std::u16string, std::u16string> expected = {{u"FileLogging", u"0"},      {u"AutoStart", u"1"},
                                                             {u"ShowWorkTime", u"0"},     {u"AutoUpdate", u"0"},
                                                             {u"AutoVersionCheck", u"1"}, {u"LogNotifications", u"0"}};
  for (const auto& [key, value] : expected)
    EXPECT_EQ(Stored(u"Additional Properties", key), value) << platform::Utf16ToUtf8(key);
  EXPECT_FALSE(core::CurrentSettings().file_logging);

  // Opened again, the window shows what was saved, the password included.
  ui::TSettingsForm again(core::SettingsWindowOutlet());
  // The first window object still exists here. The form's constructor sets no limit on their
  // number; ShowSettingsForm is what keeps to one window.
  EXPECT_EQ(again.Text(u"db_pass_edit"), u"Пароль-42");
  EXPECT_FALSE(again.Checked(u"show_work_time_check"));
}

TEST_F(SettingsForm, AutomaticUpdateCanOnlyBeTickedWithTheVersionCheck) {
  core::Settings s = core::CurrentSettings();
  s.auto_version_check = false;
  // The two boxes cannot reach this pair by clicking, so it is placed in the settings directly.
  // The form has to resolve it on opening, and does so by showing the update box unticked and
  // disabled.
  s.auto_update = true;  // stored, but the version check is off
  core::ReplaceSettings(s);
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  form.settings_listClick(ui::kPageAdditional);
  EXPECT_FALSE(form.Checked(u"auto_update_check"));
  EXPECT_FALSE(form.Enabled(u"auto_update_check"));
  EXPECT_FALSE(form.ClickCheckBox(u"auto_update_check")) << "a disabled box cannot be ticked";

  ASSERT_TRUE(form.ClickCheckBox(u"check_version_check"));
  EXPECT_TRUE(form.Enabled(u"auto_update_check"));
  // Ticking the version check does not bring back the stored true of auto_update. The user has to
  // tick the update box again.
  EXPECT_FALSE(form.Checked(u"auto_update_check")) << "enabled unticked";
  ASSERT_TRUE(form.ClickCheckBox(u"auto_update_check"));
  EXPECT_TRUE(form.Checked(u"auto_update_check"));

  // Turning the version check off also clears the box that depends on it, so the save below writes
  // "0" for both and the pair set at the start does not return to the file.
  ASSERT_TRUE(form.ClickCheckBox(u"check_version_check"));
  EXPECT_FALSE(form.Checked(u"auto_update_check"));
  EXPECT_FALSE(form.Enabled(u"auto_update_check"));
  ASSERT_TRUE(form.save_btnClick());
  EXPECT_EQ(Stored(u"Additional Properties", u"AutoVersionCheck"), u"0");
  EXPECT_EQ(Stored(u"Additional Properties", u"AutoUpdate"), u"0");
  EXPECT_FALSE(Stored(u"DB Connection Properties", u"HostName")) << "only the page shown is saved";
  EXPECT_FALSE(Stored(u"DB Connection Properties", u"Password"));
  EXPECT_FALSE(Stored(u"Images", u"LocalFolder"));
}

TEST_F(SettingsForm, ClearingEmptiesTheFolderInEffectOfItsJpgFiles) {
  const fs::path images = host_.DataFolder() / "images";
  fs::create_directories(images);
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  // The window opens on an empty folder and the files are made afterwards, so the clearing must
  // look at the disk and cannot rely on what was counted at opening.
  EXPECT_EQ(form.Text(u"images_count_lbl"), u"0");
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "keep.png"}) Touch(images / name);
  form.settings_listClick(ui::kPageImages);
  // The edit's text is not the folder in effect until it is saved: clearing uses the folder in effect.
  ASSERT_TRUE(form.SetEditText(u"image_folder_edit", Path(host_.DataFolder() / "elsewhere")));
  // The edit names another folder at this moment. If the click used that text, 1.jpg would survive
  // and the check on it would fail.
  ASSERT_TRUE(form.ClickButton(u"clear_images_button"));
  EXPECT_EQ(form.Text(u"images_count_lbl"), u"0");
  EXPECT_FALSE(fs::exists(images / "1.jpg"));
  // Other kinds of file in the folder are left alone, in line with the count, which also takes
  // .jpg files only.
  EXPECT_TRUE(fs::exists(images / "keep.png"));
}

TEST_F(SettingsForm, TheFolderDialogFillsTheEditAndCancelKeepsIt) {
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  form.settings_listClick(ui::kPageImages);
  const std::u16string start = form.Text(u"image_folder_edit");
  std::vector<platform::FolderDialogRequest> requests;
  // The hook captures this by reference and returns its value at the time of the call. One hook
  // can therefore play both a chosen folder and, once this is reset, a cancelled dialog.
  std::optional<std::u16string> answer = u"D:\\Pictures";
  platform::SetFolderDialogHook([&](const platform::FolderDialogRequest& request) {
    requests.push_back(request);
    return answer;
  });
  ASSERT_TRUE(form.ClickButton(u"choose_folder_button"));
  // A fatal check, since the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].caption, u"Select folder for images:");
  EXPECT_EQ(requests[0].root, u"C:");
  // The dialog starts from the text the edit held before the click.
  EXPECT_EQ(requests[0].start_folder, start);
  EXPECT_EQ(form.Text(u"image_folder_edit"), u"D:\\Pictures");
  EXPECT_FALSE(Stored(u"Images", u"LocalFolder")) << "choosing saves nothing";

  answer.reset();
  form.choose_folder_buttonClick();
  EXPECT_EQ(form.Text(u"image_folder_edit"), u"D:\\Pictures") << "a cancelled dialog changes nothing";
}

TEST_F(SettingsForm, AFolderThatCannotBeCreatedIsReportedAndTheOldOneStays) {
  const std::u16string old_folder = common::ImagesFolder();
  // A plain file stands where a parent folder is needed, so creating "a-file/images" must fail
  // without any need for special access rights.
  const fs::path file = host_.DataFolder() / "a-file";
  Touch(file);
  ui::TSettingsForm form(core::SettingsWindowOutlet());
  form.settings_listClick(ui::kPageImages);
  ASSERT_TRUE(form.SetEditText(u"image_folder_edit", Path(file / "images")));
  form.ok_btnClick();
  EXPECT_FALSE(form.closed()) << "the window stays open so the folder can be corrected";
  ASSERT_EQ(boxes_.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message, after the opening quote, is not pinned down.
  EXPECT_EQ(boxes_[0].rfind(u"Error while saving images folder path: \"", 0), 0u) << platform::Utf16ToUtf8(boxes_[0]);
  // The failed save must leave both places alone: the folder in effect here and the stored key
  // below.
  EXPECT_EQ(common::ImagesFolder(), old_folder);
  EXPECT_FALSE(Stored(u"Images", u"LocalFolder"));
}

// A view that records what the model asks of it.
struct RecordingView : ui::SettingsView {
  // Counted rather than flagged, so a second Focus or Close would also fail the tests.
  int focused = 0, closed = 0;
  void Focus() override { ++focused; }
  void Close() override { ++closed; }
};

TEST_F(SettingsForm, OneWindowAtATimeAndASecondRequestOnlyFocusesIt) {
  RecordingView view;
  // Starts as true, so the false expected below can come only from the inner call's result.
  bool second = true;
  ui::TSettingsForm* seen = nullptr;
  // The callback plays the part of the window's loop: the window exists while it runs and is gone
  // once ShowSettingsForm returns. That is why SettingsForm() gives a window inside and null at
  // the end.
  const bool shown = ui::ShowSettingsForm([&](ui::TSettingsForm& form) {
    form.SetView(&view);
    seen = ui::SettingsForm();
    // A nested request returns false without running its callback, and asks the view of the open
    // window for focus instead. The one Focus counted below comes from here.
    second = ui::ShowSettingsForm([](ui::TSettingsForm&) { ADD_FAILURE() << "a second window was created"; });
    form.ClickButton(u"cancel_btn");
  });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(second);
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(view.focused, 1);
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(ui::SettingsForm(), nullptr);
}

TEST_F(SettingsForm, ThePluginStopEndsTheOpenWindowsLoop) {
  RecordingView view;
  const bool shown = ui::ShowSettingsForm([&](ui::TSettingsForm& form) {
    form.SetView(&view);
    // Called from inside the window's own loop. It asks the view to close but leaves the form
    // object alive, so form can still be read on the next lines.
    ui::DestroySecondaryWindows();
    EXPECT_EQ(view.closed, 1);
    EXPECT_FALSE(form.closed()) << "nothing is saved or cancelled: the loop only ends";
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(ui::SettingsForm(), nullptr);
}

}  // namespace
