// The connections window's view: drawn with Win32 by Connections_view_win.cpp; without a screen (Views_posix.cpp)
// there is none and the model runs alone.
#pragma once
#include <memory>

#include "ui/Connections_form.h"

namespace ui {

// The connections window's view for an open model, shown at once (null without a screen). It lives as long as the
// model and is destroyed before it.
std::unique_ptr<ConnectionsListView> CreateConnectionsListView(TConnectionsList& list);

}  // namespace ui
