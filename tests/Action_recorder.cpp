// The test programs' definitions of the way in for actions (see Action_recorder.h).
#include "Action_recorder.h"

#include <memory>
#include <mutex>
#include <vector>

#include "state/Action_outlet.h"
#include "state/Connections.h"

namespace test_support {
namespace {

// Sends an action to the installed recorder or, when there is none, on to RouteAction. The mutex
// covers just the pointer, so a recorder runs unlocked and may itself cause further actions.
std::mutex g_mutex;
std::shared_ptr<const ActionRecorder> g_recorder;

// The returned copy shares ownership, so a recorder replaced during a call lives until that call
// ends.
std::shared_ptr<const ActionRecorder> Recorder() {
  std::lock_guard lock(g_mutex);
  return g_recorder;
}

}  // namespace

void SetActionRecorder(ActionRecorder recorder) {
  // An empty function becomes a null pointer, which the deliverers take as "no recorder".
  auto installed = recorder ? std::make_shared<const ActionRecorder>(std::move(recorder)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_recorder = std::move(installed);
}

}  // namespace test_support

namespace state {

void DeliverAction(const ConnRef& conn, const std::u16string& name, const std::u16string& result,
                   bool result_is_complete) {
  if (const auto recorder = test_support::Recorder()) {
    (*recorder)(conn, name, result, result_is_complete);
    return;
  }
  // An incomplete result is a bare member list: x is routed as {x}, while a recorder gets x with
  // the flag false.
  RouteAction({conn}, name, result_is_complete ? result : u"{" + result + u"}");
}

void DeliverActionToConnections(const std::vector<ConnRef>& connections, const std::u16string& name,
                                const std::u16string& members) {
  if (connections.empty()) return;
  if (const auto recorder = test_support::Recorder()) {
    for (const auto& conn : connections) (*recorder)(conn, name, members, false);
    return;
  }
  RouteAction(connections, name, u"{" + members + u"}");
}

}  // namespace state
