// The update window's model: its translated captions and the progress message.
#include "update/Update_form.h"

#include <gtest/gtest.h>

#include "common/Translation.h"
#include "common/Translation_testing.h"
#include "platform/Text.h"

namespace {

std::string U8(std::u16string_view text) {
  return platform::Utf16ToUtf8(text);
}

class UpdateForm : public testing::Test {
 protected:
  // Translations are shared by the whole process, so leftovers are cleared before English is
  // loaded, and cleared again afterwards. The captions expected below depend on this language.
  void SetUp() override {
    common::testing::ClearTranslations();
    common::LoadLanguage(u"en");
  }
  void TearDown() override { common::testing::ClearTranslations(); }
};

TEST_F(UpdateForm, CreationTranslatesTheCaptionsAndShowsTheCurrentVersion) {
  update::TUpdateForm form;
  EXPECT_EQ(U8(form.caption), "Plugin Update");
  EXPECT_EQ(U8(form.update_plugin_button.caption), "Update");
  EXPECT_FALSE(form.update_plugin_button.enabled) << "enabled only when a new version is offered";
  EXPECT_EQ(U8(form.current_version_label.caption), "Current version: 2.00");
  EXPECT_EQ(U8(form.checking_state_label.caption), "") << "labels with empty captions stay empty";
  EXPECT_EQ(U8(form.new_version_label.caption), "");
}

TEST_F(UpdateForm, TheProgressMessageCountsKilobytesRoundedUp) {
  update::TUpdateForm form;
  int changes = 0;
  form.on_change = [&] { ++changes; };
  struct Step {
    uint32_t wparam;
    int64_t lparam;
    const char* label;
    int64_t position;
  };
  // With kProgressSizeKnown the second value is the total, with kProgressBytes the count received
  // so far, not an increment. Rounding up makes 2049 bytes 3 KB, 1 byte 1 KB and 1025 bytes 2 KB.
  // Finishing keeps the position at 2049, stopping sets it to 0, and both empty the label.
  const Step steps[] = {
      {update::kProgressSizeKnown, 2049, "0 / 3", 0},
      {update::kProgressBytes, 1, "1 / 3 Кб", 1},
      {update::kProgressBytes, 1024, "1 / 3 Кб", 1024},
      {update::kProgressBytes, 1025, "2 / 3 Кб", 1025},
      {update::kProgressBytes, 2049, "3 / 3 Кб", 2049},
      {update::kProgressFinished, 0, "", 2049},
      {update::kProgressStopped, 0, "", 0},
  };
  for (const Step& step : steps) {
    form.DownloadProgressMessage(step.wparam, step.lparam);
    EXPECT_EQ(U8(form.downloading_state_label.caption), step.label) << step.wparam << " " << step.lparam;
    EXPECT_EQ(form.download_progress.position, step.position);
  }
  // The total survives both the finish and the stop, which reset other fields.
  EXPECT_EQ(form.download_progress.max, 2049);
  EXPECT_EQ(form.total_kilobytes, 3);
  // One notification for each of the seven steps, so a listener redraws once per message.
  EXPECT_EQ(changes, 7);
  form.DownloadProgressMessage(3, 5);
  EXPECT_EQ(changes, 7) << "an unknown wParam changes nothing";
}

TEST_F(UpdateForm, OneWindowAtATimeAndTheModalRunnerShowsIt) {
  EXPECT_EQ(update::UpdateForm(), nullptr);
  update::TUpdateForm& form = update::CreateUpdateForm();
  // A second creation returns the existing window, not a new one.
  EXPECT_EQ(&update::CreateUpdateForm(), &form);
  EXPECT_TRUE(update::UpdateFormExists());
  update::DestroyUpdateForm();
  EXPECT_FALSE(update::UpdateFormExists());

  bool shown_while_open = false;
  // The runner takes the place of the modal loop and captures a local by reference, so it is
  // removed below before that local goes out of scope.
  update::SetUpdateFormModalRunner([&](update::TUpdateForm& shown) {
    shown_while_open = update::UpdateForm() == &shown && update::UpdateFormExists();
  });
  update::ShowUpdateFormModal();
  update::SetUpdateFormModalRunner({});
  EXPECT_TRUE(shown_while_open);
  EXPECT_EQ(update::UpdateForm(), nullptr) << "destroyed when closed";
}

}  // namespace
