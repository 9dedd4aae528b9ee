// The connections window's model: rows kept in display order with an index from connection id to row, so that a
// change of the registry costs one lookup however many clients are connected.
#include "ui/Connections_form.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "common/Logging.h"
#include "common/Shared_operations.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Main_thread.h"
#include "platform/Message_box.h"
#include "platform/Text.h"
#include "ui/Connections_view.h"
#include "ui/Form.h"

namespace ui {
namespace {

// Keeps the table of connections as heap rows, ordered by order_ and found by id through by_id_.
// Registry changes enter through ConnectionsChanged, which catches what ApplyChange throws;
// ApplyChange edits the rows and tells the view, if there is one, what to redraw. Deleted rows are
// only marked at first, and a read by position compacts the list before it counts. A timer
// rewrites the age texts, while the menu actions work on a remembered connection id.
// ShowConnectionsList and CloseConnectionsList set up and take down the model, the view and the
// observer in a fixed order.
constexpr const char16_t* kHeaderKeys[kConnectionsColumns] = {u"ConnectionID", u"Nick",       u"IP",
                                                              u"AppName",      u"LastAction", u"ConnectionTime"};

// CellText returns a reference, so its empty answer needs a string that outlives the call.
const std::u16string kEmpty;

// The wall clock (seconds since 1970) that the ages are counted against.
std::atomic<int64_t (*)()> g_clock{platform::NowUnixSeconds};

int64_t Now() {
  return g_clock.load()();
}

// Touched only on the main thread. The view goes before its model.
std::unique_ptr<TConnectionsList> g_connections_list;
// Declared after the list because statics are destroyed in reverse order: at process exit too, the
// view goes before the list it refers to.
std::unique_ptr<ConnectionsListView> g_connections_view;

}  // namespace

std::u16string ConnectionsColumnHeader(int column) {
  if (column < 0 || column >= kConnectionsColumns) return {};
  // The keys are indexed by ConnectionsColumn, so a column added to the enum needs its key at the
  // same position.
  return common::Translate(kHeaderKeys[column]);
}

uint32_t NickColour(int32_t auth_state) {
  // Tested first, since a state of 0 would otherwise fall through to the last return and be
  // painted as refused.
  if (auth_state == 0) return kNickColourUnknown;
  if (auth_state == state::kAuthWaiting || auth_state == 16) return kNickColourWaiting;
  if (auth_state == state::kAuthInChat) return kNickColourInChat;
  return kNickColourRefused;
}

std::u16string AuthStateHint(int32_t auth_state) {
  return common::Translate(u"AuthState" + common::IntToText(auth_state == 0 ? state::kAuthWaiting : auth_state));
}

void TRowInfo::SetState(int32_t state) {
  auth_state = state;
  nick_colour = NickColour(state);
}

// ---- Creation and reading ----------------------------------------------------------------------------------------

TConnectionsList::TConnectionsList() {
  // What escapes a tick goes to the application-wide handler, is logged, and the timer ticks on.
  upd_timer_ = platform::StartTimer(
      kAgesIntervalMs, [this] { RunGuarded(TimerElementName("upd_timer"), [this] { upd_timerTimer(); }); });
}

TConnectionsList::~TConnectionsList() {
  // The timer's callback captures this, so it must stop before the object goes. An id of 0 means
  // no timer is running.
  if (upd_timer_) platform::StopTimer(upd_timer_);
}

std::u16string TConnectionsList::caption() const {
  return common::Translate(u"ActiveConnections");
}

std::u16string TConnectionsList::no_connections_label() const {
  return common::Translate(u"NoActiveConnections");
}

// Const so that the reading methods can call it; it touches only the mutable order_ and removed_.
// The remaining rows keep their order, and since they live on the heap, the pointers in by_id_
// stay valid while the slots shift. Marked rows have already left by_id_, so freeing them leaves
// no dangling entry.
void TConnectionsList::Compact() const {
  if (removed_ == 0) return;
  std::erase_if(order_, [](const std::unique_ptr<ConnectionRow>& row) { return row->removed; });
  removed_ = 0;
}

const ConnectionRow& TConnectionsList::Row(size_t row) const {
  Compact();
  // A position past the end throws std::out_of_range; the callers in this class compare with
  // RowCount first.
  return *order_.at(row);
}

const ConnectionRow* TConnectionsList::FindRow(const std::u16string& id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

ConnectionRow* TConnectionsList::Find(const std::u16string& id) {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

int TConnectionsList::RowOfId(const std::u16string& id) const {
  const ConnectionRow* target = FindRow(id);
  if (!target) return -1;
  // Marked rows would push the count off the displayed positions. The target cannot be freed here,
  // because whatever by_id_ still finds is not marked.
  Compact();
  for (size_t i = 0; i < order_.size(); ++i)
    if (order_[i].get() == target) return static_cast<int>(i);
  return -1;
}

const std::u16string& TConnectionsList::CellText(size_t row, int column) const {
  // The reference returned below points into the row itself, so it is good only until that cell
  // changes or the row is freed.
  if (row >= RowCount() || column < 0 || column >= kConnectionsColumns) return kEmpty;
  return Row(row).cells[static_cast<size_t>(column)];
}

std::optional<uint32_t> TConnectionsList::CellColour(size_t row, int column) const {
  if (column != kColumnNick || row >= RowCount()) return std::nullopt;
  const ConnectionRow& r = Row(row);
  // When the user is unset, only the nick is cleared and the stored state and colour remain, so
  // the text decides whether a colour applies.
  if (r.cells[kColumnNick].empty()) return std::nullopt;
  return r.info.nick_colour;
}

std::u16string TConnectionsList::CellHint(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= RowCount() || column != kColumnNick) return {};
  const ConnectionRow& r = Row(static_cast<size_t>(row));
  if (r.cells[kColumnNick].empty()) return {};
  return AuthStateHint(r.info.auth_state);
}

// ---- Rows --------------------------------------------------------------------------------------------------------

void TConnectionsList::RefreshAges(ConnectionRow& row, int64_t now) const {
  // The cells hold finished text, not a live value: they stay as written until the next call with
  // a later now.
  row.cells[kColumnLastAction] = common::ElapsedTimeTextAt(row.info.last_action, now);
  row.cells[kColumnConnectionTime] = common::ElapsedTimeTextAt(row.info.connection_time, now);
}

void TConnectionsList::AppendRow(const std::u16string& id, const std::u16string& nick, const std::u16string& ip,
                                 const std::u16string& app_name, int32_t state, uint32_t connection_time,
                                 uint32_t last_action) {
  // Read before the row goes in: afterwards the grid counts as visible and the change from hidden
  // could no longer be seen.
  const bool was_hidden = !grid_visible();
  auto row = std::make_unique<ConnectionRow>();
  row->cells[kColumnId] = id;
  row->cells[kColumnNick] = nick;
  row->cells[kColumnIp] = ip;
  row->cells[kColumnAppName] = app_name;
  row->info.connection_time = connection_time;
  row->info.last_action = last_action;
  if (state != 0) row->info.SetState(state);
  // Fills both age cells at once; otherwise they would stay blank until the first timer tick.
  RefreshAges(*row, Now());
  // The raw pointer is taken before the move and stays valid, because only ownership passes to
  // order_. Callers make sure the id is not listed yet; a second row with the same id would take
  // over the index entry and leave the first one out of reach of changes.
  by_id_[id] = row.get();
  order_.push_back(std::move(row));
  if (view_) {
    view_->RowsChanged();
    if (was_hidden) view_->GridVisibilityChanged();
    view_->FitColumns();
  }
}

void TConnectionsList::DeleteRow(const std::u16string& id) {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return;
  ConnectionRow* row = found->second;
  // From here on the id is free again: a new connection with the same id gets its own row even
  // while the old one is still waiting, marked, in order_.
  by_id_.erase(found);
  row->removed = true;
  ++removed_;
  // The row's slot is freed at the next compaction; a long run of deletions then costs one pass over the list.
  if (removed_ > 64 && removed_ * 2 > order_.size()) Compact();
  if (view_) {
    view_->RowsChanged();
    // There was a row a moment ago, so a hidden grid here means the last one has just gone.
    if (!grid_visible()) view_->GridVisibilityChanged();
    view_->FitColumns();
  }
}

void TConnectionsList::FormShow(bool sync_active) {
  // No rows are loaded in this case; the window shows its label until the observer reports an
  // added connection.
  if (!sync_active) return;
  try {
    const state::LogicalConnections connections = state::GetAllConnections();
    for (const state::LogicalConnection& c : connections) {
      if (by_id_.count(c.id)) continue;
      // The copy names the user only while that user is live; otherwise no nick and no state yet.
      const bool has_user = !c.user_name.empty();
      AppendRow(c.id, has_user ? c.user_name : std::u16string(), c.ip, c.app_name, has_user ? c.auth_state : 0,
                c.connection_time, c.last_action);
    }
  } catch (const std::exception& e) {
    common::Notify(
        common::FormatText(common::Translate(u"ConnectionsUpdateWarning"), {platform::Utf8ToUtf16(e.what())}), false,
        common::kCategoryConnections, common::kLevelWarn);
  } catch (...) {
    // The window's load runs in its first showing: a failure is logged and the window opens with what it has.
    common::Notify(common::Translate(u"ConnectionsUpdateError"), false, common::kCategoryConnections,
                   common::kLevelError);
  }
  if (view_) view_->FitColumns();
}

void TConnectionsList::ConnectionsChanged(state::ConnectionChange change, const state::LogicalConnection& record) {
  try {
    ApplyChange(change, record);
  } catch (const std::exception& e) {
    common::Notify(u"Error during Connections list form synchronization: \"" + platform::Utf8ToUtf16(e.what()) + u"\"",
                   false, common::kCategoryConnections, common::kLevelWarn);
  } catch (...) {
    // The registry calls this observer from any thread: nothing may travel back into the registry's call.
    common::Notify(u"Serious error during Connections list form synchronization", false, common::kCategoryConnections,
                   common::kLevelError);
  }
}

void TConnectionsList::ApplyChange(state::ConnectionChange change, const state::LogicalConnection& record) {
  // A new row starts without a nick and with state 0. The connection time also serves as the time
  // of the last action, so both ages start out equal.
  if (change == state::kConnectionAdded) {
    // Listed already when the window loaded the registry after this change was made.
    if (!Find(record.id))
      AppendRow(record.id, u"", record.ip, record.app_name, 0, record.connection_time, record.connection_time);
    return;
  }
  if (change == state::kConnectionDeleting) {
    DeleteRow(record.id);
    return;
  }
  ConnectionRow* row = Find(record.id);
  if (!row) return;  // a connection without a row: ignored
  switch (change) {
    case state::kConnectionUserSet:
      row->cells[kColumnNick] = record.user_name;
      break;
    case state::kConnectionUserUnset:
      row->cells[kColumnNick].clear();
      break;
    case state::kConnectionAuthStateChanged:
      // Stored even while the nick is empty; the colour and the hint appear once a nick is set.
      row->info.SetState(record.auth_state);
      break;
    case state::kConnectionLastActionUpdated:
      // Only the time is stored. The age text follows when the timer next calls RefreshAges.
      row->info.last_action = record.last_action;
      break;
    default:
      // An unknown kind of change leaves the row alone and asks for no repaint.
      return;
  }
  if (view_) view_->CellsChanged();
}

void TConnectionsList::upd_timerTimer() {
  // Read once per tick, so all rows are measured against the same moment.
  const int64_t now = Now();
  for (auto& row : order_)
    if (!row->removed) RefreshAges(*row, now);
  if (view_) view_->CellsChanged();
}

// ---- The menu ----------------------------------------------------------------------------------------------------

bool TConnectionsList::RightClick(int row) {
  if (row < 0 || static_cast<size_t>(row) >= RowCount()) return false;
  // The selection is kept as an id, not a position, so it follows its row: if row 5 is selected
  // and row 2 is deleted, selected_row answers 4.
  selected_id_ = Row(static_cast<size_t>(row)).cells[kColumnId];
  if (view_) view_->CellsChanged();
  return true;
}

int TConnectionsList::selected_row() const {
  // The id is kept after its connection has gone; RowOfId then answers -1, and the menu actions do
  // nothing.
  return selected_id_.empty() ? -1 : RowOfId(selected_id_);
}

bool TConnectionsList::MenuItemClick(std::u16string_view item_name) {
  if (item_name == u"DisconnectClientItem") {
    DisconnectClientItemClick();
  } else if (item_name == u"CopyIDItem") {
    CopyIDItemClick();
  } else if (item_name == u"CopyNameItem") {
    CopyNameItemClick();
  } else if (item_name == u"CopyIPItem") {
    CopyIPItemClick();
  } else if (item_name == u"CopyProgramItem") {
    CopyProgramItemClick();
  } else {
    return false;
  }
  // Means the name was known, not that something was done: without a selected row the actions
  // return early.
  return true;
}

std::u16string TConnectionsList::DisconnectQuestion() const {
  return common::Translate(u"DisconnectConfirm") + u" " + selected_id_ + u"?";
}

void TConnectionsList::DisconnectClientItemClick() {
  if (selected_row() < 0) return;
  // The id is taken before the box: the row may go while the box is open, and then the deletion finds nothing.
  const std::u16string id = selected_id_;
  const int answer = common::ShowMessageBox(view_ ? view_->WindowHandle() : nullptr, DisconnectQuestion(), 3);
  if (answer == platform::kAnswerYes) state::DeleteConnectionById(id);
}

std::u16string TConnectionsList::CopyText(int column) const {
  const int row = selected_row();
  if (row < 0) return {};
  return CellText(static_cast<size_t>(row), column);
}

void TConnectionsList::CopyColumn(int column) {
  // Without a selected row the clipboard is not touched. An empty cell of a selected row, such as
  // a missing nick, is still passed on as empty text.
  if (selected_row() < 0) return;
  platform::SetClipboardText(CopyText(column));
}

// ---- The one window -----------------------------------------------------------------------------------------------

void ShowConnectionsList(bool sync_active) {
  platform::Send([sync_active] {
    if (g_connections_list) {
      // An open window is not loaded again, so sync_active has no effect here. The view may be
      // null when the model runs without a screen.
      if (ConnectionsListView* view = g_connections_list->view()) view->BringToFront();
      return;
    }
    g_connections_list = std::make_unique<TConnectionsList>();
    g_connections_view = CreateConnectionsListView(*g_connections_list);
    // Set before FormShow, so the rows loaded there are announced to the view.
    g_connections_list->SetView(g_connections_view.get());
    state::SetConnectionsWindowObserver(g_connections_list.get());
    g_connections_list->FormShow(sync_active);
  });
}

void CloseConnectionsList() {
  platform::Send([] {
    if (!g_connections_list) return;
    // The order matters: first no more changes arrive, then the model lets go of its view, then
    // the view is destroyed while the list it refers to still exists, and the list goes last.
    state::SetConnectionsWindowObserver(nullptr);
    g_connections_list->SetView(nullptr);
    g_connections_view.reset();
    g_connections_list.reset();
  });
}

TConnectionsList* ConnectionsList() {
  return g_connections_list.get();
}

// Declared in ui/Connections_form_testing.h, which the product never includes.
namespace testing {
void SetConnectionsListClock(int64_t (*unix_seconds)()) {
  // Ages already written keep their text until the next refresh.
  g_clock = unix_seconds ? unix_seconds : platform::NowUnixSeconds;
}
}  // namespace testing

}  // namespace ui
