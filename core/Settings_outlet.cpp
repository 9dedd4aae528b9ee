// The settings window's outlet onto core/Settings.
#include "core/Settings_outlet.h"

#include "core/Settings.h"

namespace core {
namespace {

// Keeps no settings of its own: each call goes straight to the core settings functions, so there
// is no second copy to hold in step with them.
class CoreSettingsOutlet final : public ui::SettingsOutlet {
 public:
  ui::SettingsWindowValues Read() const override {
    // One copy is taken up front, so all the values below come from the same reading.
    const Settings s = CurrentSettings();
    ui::SettingsWindowValues v;
    v.host_name = s.db.host_name;
    v.database = s.db.database;
    v.user_name = s.db.user_name;
    v.password = s.db.password;
    v.prefix = s.prefix;
    v.images_folder = s.local_folder;
    v.file_logging = s.file_logging;
    v.log_notifications = s.log_notifications;
    v.auto_start = s.auto_start;
    v.show_work_time = s.show_work_time;
    v.auto_version_check = s.auto_version_check;
    v.auto_update = s.auto_update;
    return v;
  }

  bool WriteDatabase(const std::u16string& host_name, const std::u16string& database, const std::u16string& user_name,
                     const std::u16string& password, const std::u16string& prefix) override {
    DB_PROP_ST db;
    db.host_name = host_name;
    db.user_name = user_name;
    db.password = password;
    db.database = database;
    return WriteDatabaseSettings(db, prefix);
  }

  // The core:: qualifier is needed: without it the name finds this member first and the method
  // would call itself without end.
  bool WriteImagesFolder(const std::u16string& folder) override { return core::WriteImagesFolder(folder); }

  bool WriteGeneral(bool file_logging, bool auto_start, bool show_work_time, bool auto_update, bool auto_version_check,
                    bool log_notifications) override {
    // These are six bools in a row, so the compiler cannot notice two that are swapped.
    return WriteGeneralSettings(file_logging, auto_start, show_work_time, auto_update, auto_version_check,
                                log_notifications);
  }

  std::u16string SettingsFilePath() const override { return core::SettingsFilePath(); }
};

}  // namespace

ui::SettingsOutlet& SettingsWindowOutlet() {
  // Built on the first call and kept until the program ends, so the pointer given to
  // SetSettingsOutlet stays valid.
  static CoreSettingsOutlet outlet;
  return outlet;
}

void InstallSettingsWindowOutlet() {
  ui::SetSettingsOutlet(&SettingsWindowOutlet());
}

}  // namespace core
