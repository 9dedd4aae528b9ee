// For test programs that watch the actions the registries and the host events send: linked into test_state,
// test_rpc and test_host, Action_recorder.cpp defines state::DeliverAction and state::DeliverActionToConnections in
// place of the library's (state/Action_delivery.cpp, which the linker then leaves out), so that a test may record
// each action instead of routing it. Without a recorder the actions take the library's road.
#pragma once
#include <functional>
#include <string>

#include "state/Refs.h"

namespace test_support {

using ActionRecorder = std::function<void(const state::ConnRef& conn, const std::u16string& name,
                                          const std::u16string& result, bool result_is_complete)>;
// Installs (or, with an empty function, removes) the recorder. Set with no action on its way.
void SetActionRecorder(ActionRecorder recorder);

}  // namespace test_support
