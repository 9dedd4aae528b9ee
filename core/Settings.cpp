/*
 * Holds one Settings value and the path of its file behind a mutex. LoadSettings builds a fresh
 * value from the file and swaps it in; the writers change the value in memory and then the file,
 * so a failed write returns false but the new value stays in force. Values that lower layers copy
 * are handed on by PushDown. LoadSettings takes its path from DataFolder, so InitPlugin settles
 * the folder before calling it.
 */
#include "core/Settings.h"

#include <mutex>
#include <optional>

#include "common/Image_store.h"
#include "common/Logging.h"
#include "common/Text_utils.h"
#include "core/Plug_init.h"
#include "platform/Ini.h"
#include "platform/Protect.h"
#include "update/Update_checker.h"

namespace core {
namespace {

// The values that lower layers keep a copy of, given to them whenever they change (the lock held, so that they
// change in the order of the writes).
void PushDown(const Settings& settings) {
  common::SetFileLogging(settings.file_logging);
  common::SetImagesFolder(settings.local_folder);
  update::SetUpdateSettings({settings.update_url, settings.update_public_key, settings.auto_update});
}

constexpr char16_t kDb[] = u"DB Connection Properties";
constexpr char16_t kAdditional[] = u"Additional Properties";
constexpr char16_t kImages[] = u"Images";
constexpr char16_t kNetwork[] = u"Network";
constexpr char16_t kUpdate[] = u"Update";

// Guards both variables below. It is not recursive: code that holds it must not call
// CurrentSettings, SettingsFilePath or a writer. The Read and Write helpers take no lock
// themselves and use g_path, so their callers hold it.
std::mutex g_mutex;
Settings g_settings;
std::u16string g_path;

// No path (the data folder is not known yet) reads every default and writes nothing: an empty file name would
// mean the system's own profile file to the Windows profile functions.
std::optional<std::u16string> ReadValue(const std::u16string& section, const std::u16string& key) {
  if (g_path.empty()) return std::nullopt;
  return platform::ReadIniValue(g_path, section, key);
}

std::u16string ReadText(const std::u16string& section, const std::u16string& key, const std::u16string& fallback) {
  auto value = ReadValue(section, key);
  // The fallback replaces a missing value only; an empty string that was read is kept as the
  // setting.
  return value ? *value : fallback;
}

bool ReadBool(const std::u16string& section, const std::u16string& key, bool fallback) {
  auto value = ReadValue(section, key);
  // A null pointer tells ParseSettingsBool that the key gave no value.
  return ParseSettingsBool(value ? &*value : nullptr, fallback);
}

bool WriteText(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
  // Without a path the result is false and no file is touched.
  return !g_path.empty() && platform::WriteIniValue(g_path, section, key, value);
}

bool WriteBool(const std::u16string& section, const std::u16string& key, bool value) {
  return WriteText(section, key, value ? u"1" : u"0");
}

}  // namespace

bool ParseSettingsBool(const std::u16string* value, bool default_value) {
  int64_t number = 0;
  // With a default of true, "0" gives false, "2" gives true, and a null pointer or "yes" gives the
  // default true.
  if (!value || !common::TextToInt(*value, number)) return default_value;
  return number != 0;
}

Settings CurrentSettings() {
  std::lock_guard lock(g_mutex);
  // The caller gets a copy that does not follow later changes: Serving builds its rules from the
  // copy taken at its start, so other values reach them only with the next start.
  return g_settings;
}

std::u16string SettingsFilePath() {
  std::lock_guard lock(g_mutex);
  return g_path;
}

void ReplaceSettings(const Settings& settings) {
  std::lock_guard lock(g_mutex);
  g_settings = settings;
  // Lower layers must get the new values here too, although nothing is written to the file.
  PushDown(g_settings);
}

void LoadSettings() {
  std::lock_guard lock(g_mutex);
  // DataFolder takes its own lock while this one is held, so code holding that lock must not call
  // into the settings; InitPlugin releases it before loading.
  const std::u16string data_folder = DataFolder();
  g_path = data_folder.empty() ? std::u16string() : data_folder + u"settings.ini";
  // Starts from the defaults of the struct, so a numeric key that is missing or refused below
  // keeps its default, not the value of an earlier load.
  Settings s;
  s.prefix = ReadText(kDb, u"Prefix", u"");
  s.file_logging = ReadBool(kAdditional, u"FileLogging", true);
  s.log_notifications = ReadBool(kAdditional, u"LogNotifications", false);
  s.show_work_time = ReadBool(kAdditional, u"ShowWorkTime", true);
  s.first_plug_run = ReadBool(kAdditional, u"FirstPlugRun", false);
  s.auto_start = ReadBool(kAdditional, u"AutoStart", true);
  s.language = ReadText(kAdditional, u"Language", u"ru");
  s.local_folder = ReadText(kImages, u"LocalFolder", data_folder.empty() ? std::u16string() : data_folder + u"images");
  s.auto_version_check = ReadBool(kAdditional, u"AutoVersionCheck", true);
  s.auto_update = ReadBool(kAdditional, u"AutoUpdate", false);
  s.db.host_name = ReadText(kDb, u"HostName", u"");
  s.db.user_name = ReadText(kDb, u"User_Name", u"");
  // The password is stored protected for the current user; a value in another form is taken as it stands.
  const std::u16string stored_password = ReadText(kDb, u"Password", u"");
  const auto clear = stored_password.empty() ? std::nullopt : platform::UnprotectSecret(stored_password);
  s.db.password = clear ? *clear : stored_password;
  s.db.database = ReadText(kDb, u"Database", u"");
  s.trusted_proxies = ReadText(kNetwork, u"TrustedProxies", u"");
  s.allowed_origins = ReadText(kNetwork, u"AllowedOrigins", u"");
  s.metrics_allowed = ReadText(kNetwork, u"MetricsAllowed", u"");
  int64_t limit = 0;
  // Accepts 1 to 1000000, which also keeps the cast to int from losing anything; "0" or "2000000"
  // leaves the limit at 10000.
  if (common::TextToInt(ReadText(kNetwork, u"HttpQueueLimit", u""), limit) && limit > 0 && limit <= 1000000)
    s.http_queue_limit = static_cast<int>(limit);
  // The same range for the three limits below. The pointer refers to a field of s and is left
  // untouched when the text is refused.
  const auto read_limit = [](const char16_t* key, int* value) {
    int64_t number = 0;
    if (common::TextToInt(ReadText(kNetwork, key, u""), number) && number > 0 && number <= 1000000)
      *value = static_cast<int>(number);
  };
  read_limit(u"MaxSocketsPerAddress", &s.max_sockets_per_address);
  read_limit(u"MaxConnectionsPerAddress", &s.max_connections_per_address);
  read_limit(u"MaxConnections", &s.max_connections);
  // Both bounds are inclusive. A number outside them is not clamped: the field stays 0, which
  // stands for the built-in default.
  const auto read_bytes = [](const char16_t* key, int64_t least, int64_t most, int64_t* value) {
    int64_t number = 0;
    if (common::TextToInt(ReadText(kNetwork, key, u""), number) && number >= least && number <= most) *value = number;
  };
  // From 65536 bytes (64 KiB) to 1073741824 (1 GiB); "1000" is therefore ignored.
  read_bytes(u"HttpQueueBytes", 64 << 10, int64_t{1} << 30, &s.http_queue_bytes);
  // From 1 MiB to 3 * 2^29 = 1610612736 bytes, which is 1.5 GiB.
  read_bytes(u"HttpQueuesTotalBytes", 1 << 20, int64_t{3} << 29, &s.http_queues_total_bytes);
  read_bytes(u"UnsentTotalBytes", 1 << 20, int64_t{1} << 30, &s.unsent_total_bytes);
  s.update_url = ReadText(kUpdate, u"Url", u"");
  s.update_public_key = ReadText(kUpdate, u"PublicKey", u"");
  // Replaced in one step under the lock, so another thread copies either the old set or the
  // complete new one.
  g_settings = s;
  PushDown(g_settings);
}

bool WriteDatabaseSettings(const DB_PROP_ST& db, const std::u16string& prefix) {
  std::lock_guard lock(g_mutex);
  // No PushDown follows, since it hands on neither the database values nor the prefix.
  g_settings.db = db;
  g_settings.prefix = prefix;
  bool ok = WriteText(kDb, u"HostName", db.host_name);
  // The write stands to the left of "&& ok" so that it runs even after an earlier one failed; one
  // failure still makes the final result false.
  ok = WriteText(kDb, u"Database", db.database) && ok;
  ok = WriteText(kDb, u"User_Name", db.user_name) && ok;
  // Never in clear: when protection fails the password is not written at all.
  const auto protected_password =
      db.password.empty() ? std::optional<std::u16string>(u"") : platform::ProtectSecret(db.password);
  // Here the write does depend on the left side: a failed protection skips it and makes the result
  // false. An empty password counts as protected and is written as an empty value.
  ok = protected_password && WriteText(kDb, u"Password", *protected_password) && ok;
  ok = WriteText(kDb, u"Prefix", prefix) && ok;
  return ok;
}

bool WriteGeneralSettings(bool file_logging, bool auto_start, bool show_work_time, bool auto_update,
                          bool auto_version_check, bool log_notifications) {
  std::lock_guard lock(g_mutex);
  g_settings.file_logging = file_logging;
  g_settings.auto_start = auto_start;
  g_settings.show_work_time = show_work_time;
  g_settings.auto_update = auto_update;
  g_settings.auto_version_check = auto_version_check;
  g_settings.log_notifications = log_notifications;
  // Comes before the file writes, so file logging and automatic updating follow the new choice
  // even if settings.ini cannot be written.
  PushDown(g_settings);
  bool ok = WriteBool(kAdditional, u"FileLogging", file_logging);
  ok = WriteBool(kAdditional, u"AutoStart", auto_start) && ok;
  ok = WriteBool(kAdditional, u"ShowWorkTime", show_work_time) && ok;
  ok = WriteBool(kAdditional, u"AutoUpdate", auto_update) && ok;
  ok = WriteBool(kAdditional, u"AutoVersionCheck", auto_version_check) && ok;
  ok = WriteBool(kAdditional, u"LogNotifications", log_notifications) && ok;
  return ok;
}

bool WriteImagesFolder(const std::u16string& local_folder) {
  std::lock_guard lock(g_mutex);
  g_settings.local_folder = local_folder;
  // Gives the image store the new folder under the same lock, so two changes in a row reach it in
  // the order they were made.
  PushDown(g_settings);
  return WriteText(kImages, u"LocalFolder", local_folder);
}

bool ClearFirstPlugRun() {
  std::lock_guard lock(g_mutex);
  // Cleared in memory as well, so that a main window created later in this process does not get
  // the old flag from CurrentSettings.
  g_settings.first_plug_run = false;
  return WriteBool(kAdditional, u"FirstPlugRun", false);
}

}  // namespace core
