// The plug-in's settings: read from settings.ini in the data folder at every initialisation, written back key by
// key by the windows that change them.
#pragma once
#include <cstdint>
#include <string>

namespace core {

struct DB_PROP_ST {
  std::u16string host_name;
  std::u16string user_name;
  std::u16string password;
  std::u16string database;
};

struct Settings {
  std::u16string prefix;
  bool file_logging = true;
  bool log_notifications = false;
  bool show_work_time = true;
  bool first_plug_run = false;
  bool auto_start = true;
  std::u16string language = u"ru";
  std::u16string local_folder;  // images folder, no trailing separator
  bool auto_version_check = true;
  bool auto_update = false;
  DB_PROP_ST db;
  // Network: client addresses that may name the real client in X-Forwarded-For (comma-separated IPv4).
  std::u16string trusted_proxies;
  // Origins of pages on other sites allowed to use the HTTP port (comma-separated); empty: none, no check.
  std::u16string allowed_origins;
  // Network: most actions kept for one HTTP connection before the oldest are dropped.
  int http_queue_limit = 10000;
  // Network: addresses that may read GET /metrics (comma-separated IPv4); empty: nobody.
  std::u16string metrics_allowed;
  // Network: byte budgets (0: the built-in default): actions kept for one connection, kept actions of all
  // connections together, and output not yet sent to all sockets together.
  int64_t http_queue_bytes = 0;
  int64_t http_queues_total_bytes = 0;
  int64_t unsent_total_bytes = 0;
  // Network: sockets one address may hold on each port (trusted proxies exempt), logical connections one address
  // may open, and logical connections in all.
  int max_sockets_per_address = 50;
  int max_connections_per_address = 100;
  int max_connections = 10000;
  // Update: the update server's root address (empty: no version check is ever made) and the public key that
  // downloaded plug-in files must be signed for (base64 or PEM; empty: no download is ever stored).
  std::u16string update_url;
  std::u16string update_public_key;
};

// The process-wide values. Written on the host thread (initialisation, settings window); CurrentSettings copies
// them under a lock for any thread. The lower layers are given the values they keep (file logging and the images
// folder to common/, section Update to update/) at every change, so they never ask the core.
Settings CurrentSettings();
std::u16string SettingsFilePath();

// Reads every key with its default; never creates the file.
void LoadSettings();
// Replaces the values in memory only (tests and the settings window before it writes).
void ReplaceSettings(const Settings& settings);

// The writers: the value in memory first, then the file. False when the file cannot be written.
bool WriteDatabaseSettings(const DB_PROP_ST& db, const std::u16string& prefix);
bool WriteGeneralSettings(bool file_logging, bool auto_start, bool show_work_time, bool auto_update,
                          bool auto_version_check, bool log_notifications);
bool WriteImagesFolder(const std::u16string& local_folder);
bool ClearFirstPlugRun();

// Reads a boolean the settings way: an integer, 0 false, any other number true, else the default.
bool ParseSettingsBool(const std::u16string* value, bool default_value);

}  // namespace core
