// The automatic check's countdown and the hint after a failed check.
#include "update/Update_schedule.h"

#include <atomic>

#include "common/Text_utils.h"
#include "common/Translation.h"

namespace update {
namespace {

std::atomic<int32_t> g_countdown{kUpdateCountdownStart};
std::atomic<bool> g_scheduled{false};

}  // namespace

bool CountDownToAutomaticCheck() {
  if (g_countdown.fetch_sub(kUpdateCountdownStep) - kUpdateCountdownStep > 0) return false;
  g_countdown = kUpdateCountdownStart;
  return true;
}

int32_t UpdateCountdown() {
  return g_countdown;
}

void SetAutomaticCheckScheduled(bool scheduled) {
  g_scheduled = scheduled;
}

std::u16string FailedCheckHint() {
  if (!g_scheduled) return common::Translate(u"VersionCheckFailedManualHint");
  const int32_t minutes = g_countdown > 0 ? g_countdown.load() : 0;
  return common::FormatText(common::Translate(u"VersionCheckFailedHint"),
                            {common::IntToText(minutes / 60), common::IntToText(minutes % 60)});
}

// Declared in update/Update_schedule_testing.h, which the product never includes.
namespace testing {
void SetUpdateCountdown(int32_t minutes) {
  g_countdown = minutes;
}
}  // namespace testing

}  // namespace update
