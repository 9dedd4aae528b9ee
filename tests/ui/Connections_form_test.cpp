// The connections window's model: rows follow the registry's changes through the index by id, the nick takes the
// colour and the hint of its state, the window loads the registry only while synchronisation runs, the menu
// disconnects (after a Yes) and copies, and the ages tick from the stored times.
#include "ui/Connections_form.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Timing.h"
#include "common/Data_folder.h"
#include "common/Log_fixture.h"
#include "common/Logging.h"
#include "common/Translation.h"
#include "platform/Clipboard.h"
#include "platform/Main_thread.h"
#include "platform/Message_box.h"
#include "platform/Text.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Online_users.h"
#include "state/Users.h"
#include "ui/Connections_form_testing.h"

namespace {

// Seconds, read by the list through FakeNow and by Record for its stored times. Atomic, because a
// window opened on the main thread may read it while the test thread uses it. The value fits in 32
// bits, so the casts to uint32_t below lose nothing.
std::atomic<int64_t> g_now{1'700'000'000};
int64_t FakeNow() {
  return g_now;
}

// Makes a record without touching the registry. Both times are the fake clock's present, so a row
// made from it starts with ages of 00:00:00. The address and the application are built from the
// id, so a cell filled from the wrong record shows: id X1 gives 10.0.0.X1 and "app X1".
state::LogicalConnection Record(const std::u16string& id, int32_t state = state::kAuthNoUser,
                                const std::u16string& user_name = u"") {
  state::LogicalConnection r;
  r.id = id;
  r.ip = u"10.0.0." + id;
  r.app_name = u"app " + id;
  r.connection_time = static_cast<uint32_t>(g_now.load());
  r.last_action = r.connection_time;
  r.auth_state = state;
  r.user_name = user_name;
  return r;
}

// Counts what the model asked of its view.
struct CountingView : ui::ConnectionsListView {
  int rows_changed = 0, cells_changed = 0, visibility_changed = 0, fit_columns = 0, to_front = 0;
  void RowsChanged() override { ++rows_changed; }
  void CellsChanged() override { ++cells_changed; }
  void GridVisibilityChanged() override { ++visibility_changed; }
  void FitColumns() override { ++fit_columns; }
  void BringToFront() override { ++to_front; }
};

// Most tests here drive a local TConnectionsList on the test thread and hand it changes directly.
// Those that call ShowConnectionsList use the process-wide window instead; its model belongs to
// the main thread, so they reach it through platform::Send.
class ConnectionsForm : public testing::Test {
 protected:
  // Captions and hints are compared in English, so the language is loaded first. The clock must be
  // in place before a test creates its list, and the registry is emptied so that a load shows only
  // what the test added.
  void SetUp() override {
    common::LoadLanguage(u"en");
    ui::testing::SetConnectionsListClock(FakeNow);
    state::test_seams::ClearConnections();
  }
  // The window is closed before the main thread it lives on is stopped. The message box hook is
  // cleared because it may hold references to a finished test's locals. The registry is stopped
  // only if it still runs, since a test may have stopped it itself.
  void TearDown() override {
    ui::CloseConnectionsList();
    platform::StopMainThread();
    platform::SetMessageBoxHook({});
    ui::testing::SetConnectionsListClock(nullptr);
    if (state::ConnectionsRegistryStarted()) state::StopConnectionsRegistry();
    state::test_seams::ClearConnections();
  }

  // The ids in row order, as the cells show them. For the process-wide window, call it inside
  // platform::Send.
  static std::vector<std::u16string> Ids(const ui::TConnectionsList& list) {
    std::vector<std::u16string> ids;
    for (size_t i = 0; i < list.RowCount(); ++i) ids.push_back(list.CellText(i, ui::kColumnId));
    return ids;
  }

  // Waits until every change posted to the main thread so far has been handled. The barrier is a posted task:
  // a sent one could overtake the posted changes (on Windows a sent message is handled first).
  static void Drain() {
    // Shared with the task rather than captured by reference: if the wait below gives up, the task
    // may still run after this function has returned.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    platform::Post([ran] { *ran = true; });
    // The host's loop runs posted tasks (on Windows the test thread is the main thread and plays the host):
    // pumped for at least 10 s, scaled.
    const int64_t rounds = test_timing::ScaledMs(10000) / 10;
    // Unscaled, 10000 / 10 gives 1000 rounds of 10 ms; the loop ends early once the task has run.
    for (int64_t i = 0; i < rounds && !ran->load(); ++i) platform::PumpHostLoopFor(10);
    // A failed ASSERT leaves only this function, not the calling test, which then goes on to its
    // own checks.
    ASSERT_TRUE(ran->load()) << "the main thread did not run the posted changes";
  }
};

TEST_F(ConnectionsForm, AnEmptyWindowShowsOnlyTheLabelAndTheFirstRowShowsTheGrid) {
  ui::TConnectionsList list;
  CountingView view;
  list.SetView(&view);
  EXPECT_EQ(list.caption(), u"Active Connections");
  EXPECT_EQ(list.no_connections_label(), u"No active connections");
  // In the order of the column numbers, as the loop uses the column as the index. A column added
  // to the window needs an entry here, or the loop reads past the end.
  const std::vector<std::u16string> headers = {u"Connection ID", u"Nick",        u"IP",
                                               u"Application",   u"Last action", u"Connection Time"};
  for (int c = 0; c < ui::kConnectionsColumns; ++c) EXPECT_EQ(ui::ConnectionsColumnHeader(c), headers[c]);
  // With synchronisation off nothing comes from the registry, so the row below can only be the one
  // handed in.
  list.FormShow(false);
  EXPECT_FALSE(list.grid_visible());
  EXPECT_TRUE(list.label_visible());

  list.ConnectionsChanged(state::kConnectionAdded, Record(u"1"));
  EXPECT_TRUE(list.grid_visible());
  EXPECT_FALSE(list.label_visible());
  // The count covers FormShow as well: showing an empty window reports no change of visibility,
  // the first row reports one.
  EXPECT_EQ(view.visibility_changed, 1);
  ASSERT_EQ(list.RowCount(), 1u);
  EXPECT_EQ(list.CellText(0, ui::kColumnId), u"1");
  EXPECT_EQ(list.CellText(0, ui::kColumnNick), u"");
  EXPECT_EQ(list.CellText(0, ui::kColumnIp), u"10.0.0.1");
  EXPECT_EQ(list.CellText(0, ui::kColumnAppName), u"app 1");
  EXPECT_EQ(list.CellText(0, ui::kColumnLastAction), u"00:00:00");
  EXPECT_EQ(list.CellText(0, ui::kColumnConnectionTime), u"00:00:00");

  list.ConnectionsChanged(state::kConnectionDeleting, Record(u"1"));
  EXPECT_FALSE(list.grid_visible()) << "the last row gone hides the grid";
  EXPECT_TRUE(list.label_visible());
  EXPECT_EQ(view.visibility_changed, 2);
}

TEST_F(ConnectionsForm, TheNickTakesTheColourAndTheHintOfItsState) {
  struct Case {
    // The states are plain numbers, so renumbering the constants behind them makes these cases
    // fail. The six share three colours, and only the hint tells 8 from 16, or 10, 17 and 18 from
    // each other.
    int32_t state;
    uint32_t colour;
    std::u16string hint;
  };
  const Case cases[] = {
      {8, 0x10A2AB, u"Waiting for server response"},
      {16, 0x10A2AB, u"Application successfully sent the activation request"},
      {9, 0x1A9900, u"In chat"},
      {10, 0x0000FF, u"Maximum number of connected users exceeded"},
      {17, 0x0000FF, u"Invalid password"},
      {18, 0x0000FF, u"Request for activation is not processed, or rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ui::TConnectionsList list;
    list.ConnectionsChanged(state::kConnectionAdded, Record(u"A"));
    // State 7 is not one of the cases. The nick appears with this change, but takes its final
    // colour and hint only from the change of state that follows.
    list.ConnectionsChanged(state::kConnectionUserSet, Record(u"A", 7, u"alice"));
    // A nick whose state is not known yet is black, with the text of the waiting state.
    EXPECT_EQ(list.CellColour(0, ui::kColumnNick), 0x000000u);
    EXPECT_EQ(list.CellHint(0, ui::kColumnNick), u"Waiting for server response");
    list.ConnectionsChanged(state::kConnectionAuthStateChanged, Record(u"A", c.state, u"alice"));
    EXPECT_EQ(list.CellText(0, ui::kColumnNick), u"alice");
    EXPECT_EQ(list.CellColour(0, ui::kColumnNick), c.colour);
    EXPECT_EQ(list.CellHint(0, ui::kColumnNick), c.hint);
    EXPECT_EQ(list.Row(0).info.auth_state, c.state);
    // Only the nick is coloured and hinted.
    EXPECT_FALSE(list.CellColour(0, ui::kColumnId).has_value());
    EXPECT_EQ(list.CellHint(0, ui::kColumnIp), u"");
    // Row -1 stands for a place outside the cells and must give an empty hint, not an access to a
    // row.
    EXPECT_EQ(list.CellHint(-1, ui::kColumnNick), u"");
  }

  // The user unset empties the nick: nothing drawn again, no hint, and the state is kept.
  ui::TConnectionsList list;
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"A"));
  list.ConnectionsChanged(state::kConnectionUserSet, Record(u"A", 9, u"alice"));
  list.ConnectionsChanged(state::kConnectionAuthStateChanged, Record(u"A", 9, u"alice"));
  // This record has no user name and carries state 6, which does not make the emptied cell
  // coloured again.
  list.ConnectionsChanged(state::kConnectionUserUnset, Record(u"A", 6));
  EXPECT_EQ(list.CellText(0, ui::kColumnNick), u"");
  EXPECT_FALSE(list.CellColour(0, ui::kColumnNick).has_value());
  EXPECT_EQ(list.CellHint(0, ui::kColumnNick), u"");
  list.ConnectionsChanged(state::kConnectionAuthStateChanged, Record(u"A", 6));
  // Read from the row, because the cell reports no colour while the nick is empty. The change of
  // state still stores the colour.
  EXPECT_EQ(list.Row(0).info.nick_colour, 0x0000FFu);
}

TEST_F(ConnectionsForm, ChangesFindTheirRowByIdAcrossDeletionsAndUnknownIdsAreIgnored) {
  ui::TConnectionsList list;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 300; ++i) {
    // The last digit of i, then a letter for its tens: 0 gives c0A and 123 gives c3M. All 300 ids
    // differ.
    const std::u16string id = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                              std::u16string(1, static_cast<char16_t>(u'A' + i / 10));
    list.ConnectionsChanged(state::kConnectionAdded, Record(id));
    expected.push_back(id);
  }
  // Delete every second row, then change the rows that are left: each change must land on its own row.
  std::vector<std::u16string> kept;
  // Each deletion moves the rows below it up by one, so an index by id that is not adjusted would
  // point at the wrong rows. In the end 150 rows are left, with expected[1] in row 0 and
  // expected[3] in row 1.
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i % 2 == 0) {
      list.ConnectionsChanged(state::kConnectionDeleting, Record(expected[i]));
    } else {
      kept.push_back(expected[i]);
    }
  }
  // The nick contains the id, so a change that lands on another row is seen in the comparison
  // below.
  for (const auto& id : kept) list.ConnectionsChanged(state::kConnectionUserSet, Record(id, 9, u"nick-" + id));
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"last"));
  kept.push_back(u"last");
  ASSERT_EQ(Ids(list), kept);
  // Stops one short, because the row "last" was added after the nicks were set and has none.
  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    EXPECT_EQ(list.CellText(i, ui::kColumnNick), u"nick-" + kept[i]);
    EXPECT_EQ(list.RowOfId(kept[i]), static_cast<int>(i));
  }
  EXPECT_EQ(list.RowOfId(expected[0]), -1);

  // Changes for an id without a row do nothing; an addition already listed is not listed twice.
  list.ConnectionsChanged(state::kConnectionUserSet, Record(expected[0], 9, u"ghost"));
  list.ConnectionsChanged(state::kConnectionDeleting, Record(u"unknown"));
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"last"));
  EXPECT_EQ(Ids(list), kept);
  // A row deleted twice is deleted once; an id deleted and added again gets a new row at the end.
  list.ConnectionsChanged(state::kConnectionDeleting, Record(expected[0]));
  EXPECT_EQ(list.RowCount(), kept.size());
  list.ConnectionsChanged(state::kConnectionAdded, Record(expected[0]));
  kept.push_back(expected[0]);
  EXPECT_EQ(Ids(list), kept);
  // The nick "ghost", sent while this id had no row, was not kept for the new one.
  EXPECT_EQ(list.CellText(kept.size() - 1, ui::kColumnNick), u"");
}

TEST_F(ConnectionsForm, ShowingLoadsTheRegistryOnlyWhileSynchronisationRuns) {
  // Started in the order in which they build on each other: an online user is made from a user,
  // and a connection is given an online user. They are stopped in reverse.
  state::StartUsersRegistry();
  state::StartOnlineUsersRegistry();
  state::StartConnectionsRegistry();
  const std::u16string first = state::AddConnection(u"web", u"10.1.1.1", 0, false, state::kTransportHttp);
  const std::u16string second = state::AddConnection(u"bot", u"10.1.1.2", 7, true, state::kTransportTcp);
  state::AddUser(u"bob", u"0", u"10.1.1.2", 0, 0);
  const state::ConnRef conn = state::SearchConnectionById(second);
  // The connection takes a reference to an online user, not a name, so bob is first looked up
  // among the users and then put online.
  state::SetConnectionUser(conn, state::AddOnlineUser(state::SearchUser(u"bob"), u"", u"", u"", false, 0));
  state::SetConnectionAuthState(conn, state::kAuthInChat);

  // The registry already holds two connections here, so an empty list proves that the flag, not a
  // lack of data, prevented the load.
  ui::TConnectionsList idle;
  idle.FormShow(false);
  EXPECT_EQ(idle.RowCount(), 0u) << "nothing is loaded while synchronisation is off";

  ui::TConnectionsList list;
  list.FormShow(true);
  ASSERT_EQ(Ids(list), (std::vector<std::u16string>{first, second}));
  EXPECT_EQ(list.CellText(0, ui::kColumnNick), u"");
  EXPECT_EQ(list.Row(0).info.auth_state, 0) << "no user: no state";
  EXPECT_EQ(list.CellText(0, ui::kColumnAppName), u"web");
  EXPECT_EQ(list.CellText(1, ui::kColumnNick), u"bob");
  EXPECT_EQ(list.CellText(1, ui::kColumnIp), u"10.1.1.2");
  EXPECT_EQ(list.CellColour(1, ui::kColumnNick), ui::kNickColourInChat);

  // Stopped here because TearDown looks after the connections registry only; the other two would
  // keep running into the next test.
  state::StopConnectionsRegistry();
  state::StopOnlineUsersRegistry();
  state::StopUsersRegistry();
}

TEST_F(ConnectionsForm, TheOpenWindowFollowsTheRegistryAndItsMenuDisconnectsAfterYes) {
  platform::StartMainThread();
  state::StartConnectionsRegistry();
  // Added before the window opens, so its row comes from the load; the one added afterwards has to
  // arrive as a posted change.
  const std::u16string before = state::AddConnection(u"early", u"10.2.0.1", 0, false, state::kTransportHttp);
  ui::ShowConnectionsList(true);
  ui::TConnectionsList* list = ui::ConnectionsList();
  ASSERT_NE(list, nullptr);
  const std::u16string after = state::AddConnection(u"late", u"10.2.0.2", 0, false, state::kTransportHttp);
  Drain();
  std::vector<std::u16string> ids;
  // Sent only after Drain, and read on the main thread, so the rows cannot change while they are
  // copied.
  platform::Send([&] { ids = Ids(*list); });
  EXPECT_EQ(ids, (std::vector<std::u16string>{before, after}));

  // A second request only brings the window to the front.
  CountingView view;
  platform::Send([&] { list->SetView(&view); });
  ui::ShowConnectionsList(true);
  EXPECT_EQ(ui::ConnectionsList(), list);
  EXPECT_EQ(view.to_front, 1);

  std::vector<std::u16string> questions;
  // The hook captures this by reference, so setting it to Yes later changes the reply without
  // installing a new hook.
  int answer = platform::kAnswerNo;
  // Called from within MenuItemClick on the main thread. The test reads the questions only after
  // Send has returned, so the two threads do not use the vector at once.
  platform::SetMessageBoxHook([&](const platform::MessageBoxRequest& request) {
    questions.push_back(request.text);
    EXPECT_TRUE(request.flags & platform::kBoxYesNo);
    return answer;
  });
  platform::Send([&] {
    // The window has rows 0 and 1, so -1 and 2 are the nearest rows outside on either side.
    EXPECT_FALSE(list->RightClick(-1)) << "outside the cells no menu opens";
    EXPECT_FALSE(list->RightClick(2));
    ASSERT_TRUE(list->RightClick(1));
    EXPECT_EQ(list->selected_row(), 1);
    list->MenuItemClick(u"DisconnectClientItem");
  });
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], u"Are you sure you want to disconnect connection with ID " + after + u"?");
  EXPECT_TRUE(state::ConnectionIdExists(after)) << "No keeps the connection";

  answer = platform::kAnswerYes;
  // No second right click: the row selected before the No is still selected.
  platform::Send([&] { list->MenuItemClick(u"DisconnectClientItem"); });
  EXPECT_FALSE(state::ConnectionIdExists(after)) << "Yes deletes it";
  // The registry loses the connection during the click, but the row goes only when the posted
  // change is handled, so the test waits before it reads the rows.
  Drain();
  platform::Send([&] { ids = Ids(*list); });
  EXPECT_EQ(ids, (std::vector<std::u16string>{before})) << "the deletion removed the row through its message";
  // The view is a local of this test while the window lives until TearDown, so the pointer is
  // taken back before it dangles.
  platform::Send([&] { list->SetView(nullptr); });
}

TEST_F(ConnectionsForm, TheCopyItemsPutTheSelectedRowsFieldOnTheClipboard) {
  ui::TConnectionsList list;
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"X1"));
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"Y2"));
  list.ConnectionsChanged(state::kConnectionUserSet, Record(u"Y2", 9, u"Борис"));
  EXPECT_EQ(list.CopyText(ui::kColumnId), u"") << "nothing is selected yet";
  // Selects the second of two rows, so an item that copied the first row would fail.
  ASSERT_TRUE(list.RightClick(1));
  const std::pair<const char16_t*, std::u16string> items[] = {{u"CopyIDItem", u"Y2"},
                                                              {u"CopyNameItem", u"Борис"},
                                                              {u"CopyIPItem", u"10.0.0.Y2"},
                                                              {u"CopyProgramItem", u"app Y2"}};
  for (const auto& [item, text] : items) {
    // Overwritten before each item, so that an item which copies nothing cannot pass with text
    // left from before.
    platform::SetClipboardText(u"-");
    ASSERT_TRUE(list.MenuItemClick(item));
    EXPECT_EQ(platform::ClipboardText().value_or(u"(none)"), text) << platform::Utf16ToUtf8(item);
  }
  EXPECT_FALSE(list.MenuItemClick(u"NoSuchItem"));
}

TEST_F(ConnectionsForm, TheAgesTickFromTheStoredTimes) {
  ui::TConnectionsList list;
  // The clock is shared by the tests of this file, so its value is kept here and put back at the
  // end.
  const int64_t start = g_now;
  list.ConnectionsChanged(state::kConnectionAdded, Record(u"A"));
  state::LogicalConnection later = Record(u"A");
  later.last_action = static_cast<uint32_t>(start + 100);
  list.ConnectionsChanged(state::kConnectionLastActionUpdated, later);
  EXPECT_EQ(list.CellText(0, ui::kColumnLastAction), u"00:00:00") << "the text changes at the next tick";
  g_now = start + 3725;
  list.upd_timerTimer();
  // 3725 s is 1 h, 2 min and 5 s. The last action was stored 100 s later, so its age is 3625 s, or
  // 01:00:25.
  EXPECT_EQ(list.CellText(0, ui::kColumnConnectionTime), u"01:02:05");
  EXPECT_EQ(list.CellText(0, ui::kColumnLastAction), u"01:00:25");
  g_now = start;
}

// A view that fails while the model tells it about a change.
struct FailingView : ui::ConnectionsListView {
  // Must be set before the view is attached, as calling an empty std::function throws an exception
  // of its own. What it throws passes through the model's call to RowsChanged.
  std::function<void()> fail;
  void RowsChanged() override { fail(); }
};

TEST_F(ConnectionsForm, FailuresWhileHandlingAChangeOrLoadingAreLoggedAndTheWindowGoesOn) {
  test::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "logs");
  common::SetDataFolder(folder.Folder());
  // A fixed date gives the log file a known name, 2026.01.02.log, whatever day the test runs.
  common::SetLogClock([] { return platform::LocalTime{2026, 1, 2, 3, 4, 5}; });
  common::SetFileLogging(true);
  platform::StartMainThread();
  state::StartConnectionsRegistry();
  // Gives the on_load cases a row to load.
  state::AddConnection(u"app", u"10.3.0.1", 0, false, state::kTransportHttp);

  struct Case {
    std::function<void()> fail;
    bool on_load;
    std::string logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, false,
       "[warn] [%] Error during Connections list form synchronization: \"boom\"."},
      {[] { throw 42; }, false, "[error] [%] Serious error during Connections list form synchronization."},
      {[] { throw std::runtime_error("boom"); }, true, "[warn] [%] Error during connections window update: \"boom\"."},
      {[] { throw 42; }, true, "[error] [%] Serious error during connections window update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ui::TConnectionsList list;
    FailingView view;
    view.fail = c.fail;
    list.SetView(&view);
    if (c.on_load) {
      list.FormShow(true);
    } else {
      list.ConnectionsChanged(state::kConnectionAdded, Record(u"1"));
    }
    std::string log;
    ASSERT_TRUE(platform::ReadWholeFile(folder.Folder() + u"logs\\2026.01.02.log", log));
    // The category word is in the ANSI code page; the rest of the line is compared.
    const std::string head = c.logged.substr(0, c.logged.find('%'));
    const std::string tail = c.logged.substr(c.logged.find('%') + 1);
    // Searched from the end, because all four cases write to the same file and earlier records
    // stay in it.
    const size_t at = log.rfind(head);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(tail, at), std::string::npos) << log;
    EXPECT_EQ(log.find(tail, at), log.rfind(tail)) << "the last record is this one";
    // The view was declared after the list and is destroyed first, so the list must let go of it
    // here.
    list.SetView(nullptr);
  }
  // Closed while the folder still exists; it is a local and is destroyed when the test ends.
  common::CloseLogFile();
  common::SetLogClock({});
}

TEST_F(ConnectionsForm, TheWindowTicksOnItsOwnTimer) {
  platform::StartMainThread();
  ui::ShowConnectionsList(false);
  bool enabled = false;
  // Only the timer's switch is checked here; the test of the ages calls the tick itself.
  platform::Send([&] { enabled = ui::ConnectionsList()->upd_timer_enabled(); });
  EXPECT_TRUE(enabled);
  ui::CloseConnectionsList();
  EXPECT_EQ(ui::ConnectionsList(), nullptr);
}

}  // namespace
