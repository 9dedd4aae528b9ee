// The plug-in's face to the host: PluginGetData, the title, initialisation and the settings it reads.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Plug_init.h"
#include "core/Settings.h"
#include "host/Fake_host.h"
#include "host/Host_buffer.h"
#include "host/Host_link.h"
#include "platform/Abi.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Text.h"

// Exercises the plug-in as its host would: the exported entry point is called directly with ids
// and buffers, and core::InitPlugin runs against a fake host that supplies a data folder. The
// settings tests share one pattern: InitPlugin first, then a change to the settings file or a call
// to a writer, then LoadSettings and a look at CurrentSettings. CurrentSettings shows what is in
// memory, so without the LoadSettings call a test would say nothing about what reached the file.
extern "C" int32_t MURMUREL_CALL PluginGetData(int32_t, int32_t, int32_t, uint8_t*, int32_t);

namespace {

TEST(PluginGetData, AnswersTheTwoKnownIdsAndOnlyWhenTheBufferIsLargeEnough) {
  uint8_t buffer[64];
  // The fill makes a stray write visible: as long as nothing was written, the first byte still
  // reads 0xAA.
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(PluginGetData(2800, 0, 0, buffer, 0), 4);
  EXPECT_EQ(buffer[0], 0xAA);  // size 0 only asks for the size
  EXPECT_EQ(PluginGetData(2800, 0, 0, buffer, 4), 4);
  EXPECT_EQ(host::BufferReader(buffer, 4).ReadInt32(), 1);

  const std::u16string title = u"CommFort Murmurel 2.00";
  const int32_t size = PluginGetData(2810, 0, 0, nullptr, 0);
  // A string takes a four-byte length and two bytes per UTF-16 unit: the title has 22 units, so 4
  // + 44 = 48 bytes, which fits the 64-byte buffer.
  EXPECT_EQ(size, static_cast<int32_t>(4 + 2 * title.size()));
  ASSERT_EQ(PluginGetData(2810, 0, 0, buffer, sizeof buffer), size);
  EXPECT_EQ(host::BufferReader(buffer, static_cast<size_t>(size)).ReadString(), title);

  // 2010 is an id the plug-in asks of the host, not one it answers, so it gives 0 here like the
  // unknown ones.
  for (int32_t other : {0, 2801, 2010, -1}) EXPECT_EQ(PluginGetData(other, 0, 0, buffer, sizeof buffer), 0);
}

TEST(InitPlugin, CreatesTheDataFoldersAndReadsDefaultSettingsWithoutAFile) {
  fake_host::Home host;
  core::InitPlugin();
  EXPECT_TRUE(std::filesystem::is_directory(host.DataFolder() / "logs"));
  EXPECT_FALSE(std::filesystem::exists(host.DataFolder() / "settings.ini"));  // never created by reading
  const core::Settings s = core::CurrentSettings();
  EXPECT_TRUE(s.file_logging);
  EXPECT_TRUE(s.auto_start);
  EXPECT_EQ(s.language, u"ru");
  EXPECT_EQ(s.local_folder, core::DataFolder() + u"images");
  EXPECT_TRUE(s.auto_version_check);
  EXPECT_FALSE(s.auto_update);
  EXPECT_FALSE(s.first_plug_run);
  EXPECT_TRUE(host::OnHostThread());
}

TEST(LoadSettings, ReadsBooleansAsNumbersWithTheDefaultForAnythingElse) {
  fake_host::Home host;
  core::InitPlugin();
  // Numbers other than 0 read as true. Text that is no number and the empty value fall back to the
  // default, which is true for this key, so 0 is the one stored value here that gives false.
  const struct {
    const char16_t* stored;
    bool expected;
  } cases[] = {{u"abc", true}, {u"0", false}, {u"5", true}, {u"-1", true}, {u"", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::WriteIniValue(core::SettingsFilePath(), u"Additional Properties", u"FileLogging", c.stored));
    core::LoadSettings();
    EXPECT_EQ(core::CurrentSettings().file_logging, c.expected) << platform::Utf16ToUtf8(c.stored);
  }
}

TEST(Settings, WritersChangeMemoryAndFileAndKeepThePasswordOutOfTheFile) {
  fake_host::Home host;
  core::InitPlugin();
  ASSERT_TRUE(core::WriteDatabaseSettings({u"db.local", u"admin", u"hunter2", u"chat"}, u"cf_"));
  // The values checked below differ from the defaults of a missing file, such as auto_update going
  // from false to true, so a value that was not written would show up after the reload.
  ASSERT_TRUE(core::WriteGeneralSettings(false, false, true, true, false, true));
  ASSERT_TRUE(core::ClearFirstPlugRun());
  std::string file;
  ASSERT_TRUE(platform::ReadWholeFile(core::SettingsFilePath(), file));
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_NE(file.find("FirstPlugRun=0"), std::string::npos);

  core::LoadSettings();  // read back from the file alone
  const core::Settings s = core::CurrentSettings();
  // The password comes back whole although its clear text is not in the file, so the stored form
  // must stay reversible.
  EXPECT_EQ(s.db.password, u"hunter2");
  EXPECT_EQ(s.db.host_name, u"db.local");
  EXPECT_EQ(s.prefix, u"cf_");
  EXPECT_FALSE(s.file_logging);
  EXPECT_FALSE(s.auto_start);
  EXPECT_TRUE(s.auto_update);
  EXPECT_FALSE(s.auto_version_check);
  EXPECT_TRUE(s.log_notifications);

  // A password stored in clear by hand is taken as it stands.
  ASSERT_TRUE(platform::WriteIniValue(core::SettingsFilePath(), u"DB Connection Properties", u"Password", u"plain"));
  core::LoadSettings();
  EXPECT_EQ(core::CurrentSettings().db.password, u"plain");
}

}  // namespace
