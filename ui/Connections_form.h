// The connections window's model (TConnectionsList): one row per client connection with its identifier, its chat
// user coloured by authorization state, its address, its application and two ages; the right-click menu that
// disconnects a client or copies a field. Portable and headless: a Win32 view draws it and feeds it the user's
// input. Everything here runs on the main thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/Connections.h"

namespace ui {

// ---- The window and its grid ---------------------------------------------------------------------------------
inline constexpr int kConnectionsMinWidth = 640;
inline constexpr int kConnectionsMinHeight = 130;
inline constexpr uint32_t kAgesIntervalMs = 3000;  // upd_timer
inline constexpr uint32_t kCellHintDelayMs = 500;

enum ConnectionsColumn : int {
  kColumnId = 0,
  kColumnNick = 1,
  kColumnIp = 2,
  kColumnAppName = 3,
  kColumnLastAction = 4,
  kColumnConnectionTime = 5,
};
inline constexpr int kConnectionsColumns = 6;
// The header of a column: the translation of "ConnectionID", "Nick", "IP", "AppName", "LastAction",
// "ConnectionTime"; empty for a column out of range.
std::u16string ConnectionsColumnHeader(int column);

// ---- Nick colours (Windows colour values 0x00BBGGRR) and hints ---------------------------------------------------
inline constexpr uint32_t kNickColourUnknown = 0x000000;  // black: no state stored yet
inline constexpr uint32_t kNickColourWaiting = 0x10A2AB;  // dark yellow: states 8 and 16
inline constexpr uint32_t kNickColourInChat = 0x1A9900;   // green: state 9
inline constexpr uint32_t kNickColourRefused = 0x0000FF;  // red: any other state
uint32_t NickColour(int32_t auth_state);
// The hint over a nick: the translation of "AuthState" + the state in decimal. A row whose state is not known
// yet (0) shows the text of state 8, as a row without information does.
std::u16string AuthStateHint(int32_t auth_state);

// What the grid keeps for each data row besides its texts; released with the row.
struct TRowInfo {
  int32_t auth_state = 0;  // 0 until known
  uint32_t nick_colour = kNickColourUnknown;
  uint32_t connection_time = 0;  // seconds since 1970
  uint32_t last_action = 0;      // seconds since 1970
  // Stores a state and the colour that follows it.
  void SetState(int32_t state);
};

struct ConnectionRow {
  std::array<std::u16string, kConnectionsColumns> cells;
  TRowInfo info;
  bool removed = false;  // deleted; dropped from the list at the next compaction
};

// ---- conn_actions_pop -----------------------------------------------------------------------------------------
struct ConnectionsMenuItem {
  const char16_t* name;
  const char16_t* caption;
};
inline constexpr ConnectionsMenuItem kConnectionsMenuItems[] = {
    {u"DisconnectClientItem", u"Отключить"},        {u"CopyIDItem", u"Копировать ID"},
    {u"CopyNameItem", u"Копировать Ник"},           {u"CopyIPItem", u"Копировать IP"},
    {u"CopyProgramItem", u"Копировать Приложение"},
};

// ---- The view's side ---------------------------------------------------------------------------------------------
// Implemented by the Win32 view; every call comes on the main thread after the model has changed. A view that
// draws the grid on demand (a virtual list) needs only the item count and a repaint; it may coalesce a burst.
class ConnectionsListView {
 public:
  virtual ~ConnectionsListView() = default;
  virtual void RowsChanged() {}            // rows were appended or deleted: set the item count, repaint
  virtual void CellsChanged() {}           // texts, states or ages changed: repaint
  virtual void GridVisibilityChanged() {}  // grid_visible() changed (the label shows whenever the grid is hidden)
  virtual void FitColumns() {}             // resize the columns to their contents
  virtual void BringToFront() {}           // a second request to show the window
  virtual void* WindowHandle() const { return nullptr; }  // the owner of the confirmation box
};

// ---- The model ---------------------------------------------------------------------------------------------------
class TConnectionsList : public state::ConnectionsObserver {
 public:
  // Creation: the texts, an empty hidden grid, and upd_timer when the main thread runs.
  TConnectionsList();
  ~TConnectionsList() override;
  TConnectionsList(const TConnectionsList&) = delete;
  TConnectionsList& operator=(const TConnectionsList&) = delete;

  void SetView(ConnectionsListView* view) { view_ = view; }
  ConnectionsListView* view() const { return view_; }

  std::u16string caption() const;                       // Translate("ActiveConnections")
  std::u16string no_connections_label() const;          // Translate("NoActiveConnections")
  bool grid_visible() const { return RowCount() > 0; }  // hidden while it has no data rows
  bool label_visible() const { return !grid_visible(); }

  // Data rows in display order (the order the connections were added); the header row is not counted.
  size_t RowCount() const { return order_.size() - removed_; }
  const ConnectionRow& Row(size_t row) const;
  // The row of a connection, or -1: a hash lookup, then its position (linear; no change of the registry needs it).
  int RowOfId(const std::u16string& id) const;
  const ConnectionRow* FindRow(const std::u16string& id) const;
  const std::u16string& CellText(size_t row, int column) const;
  // The colour the cell's text is drawn in again over the normal drawing: the row's nick colour for a non-empty
  // nick, nothing for every other cell.
  std::optional<uint32_t> CellColour(size_t row, int column) const;
  // The hint over a cell: the state's text over a non-empty nick, empty anywhere else (row or column -1 included).
  std::u16string CellHint(int row, int column) const;

  // Showing: while synchronisation runs (sync_active), a row for every connection of the registry. Connections
  // already listed (a change that arrived first) are not listed twice.
  void FormShow(bool sync_active);
  // A change of the connection registry (the WM_APP + 400 message), with the record as it was at the change.
  void ConnectionsChanged(state::ConnectionChange change, const state::LogicalConnection& record) override;
  // Every 3 seconds: both ages of every row.
  void upd_timerTimer();

  // The right mouse button over a cell: row -1 (outside the data rows) does nothing and opens no menu; otherwise
  // the row is selected and the answer is true (open conn_actions_pop at the mouse).
  bool RightClick(int row);
  int selected_row() const;
  const std::u16string& selected_id() const { return selected_id_; }

  // conn_actions_pop: by item name (kConnectionsMenuItems); false for an unknown name.
  bool MenuItemClick(std::u16string_view item_name);
  // "Отключить": asks (box kind 3) and on Yes deletes the connection through the registry, which then removes
  // the row through its change message.
  void DisconnectClientItemClick();
  std::u16string DisconnectQuestion() const;  // Translate("DisconnectConfirm") + " " + id + "?"
  // The four copy items: the text of column 0, 1, 2 or 3 of the selected row onto the clipboard.
  void CopyIDItemClick() { CopyColumn(kColumnId); }
  void CopyNameItemClick() { CopyColumn(kColumnNick); }
  void CopyIPItemClick() { CopyColumn(kColumnIp); }
  void CopyProgramItemClick() { CopyColumn(kColumnAppName); }
  // What a copy item puts on the clipboard: empty when no row is selected.
  std::u16string CopyText(int column) const;

  bool upd_timer_enabled() const { return upd_timer_ != 0; }

 private:
  void ApplyChange(state::ConnectionChange change, const state::LogicalConnection& record);
  void AppendRow(const std::u16string& id, const std::u16string& nick, const std::u16string& ip,
                 const std::u16string& app_name, int32_t state, uint32_t connection_time, uint32_t last_action);
  void DeleteRow(const std::u16string& id);
  ConnectionRow* Find(const std::u16string& id);
  void RefreshAges(ConnectionRow& row, int64_t now) const;
  void CopyColumn(int column);
  // Drops the deleted rows from the display order (linear, but once per burst of deletions, not per deletion).
  void Compact() const;

  ConnectionsListView* view_ = nullptr;
  // Display order; deleted rows stay here, marked, until the next read by position compacts the list.
  mutable std::vector<std::unique_ptr<ConnectionRow>> order_;
  mutable size_t removed_ = 0;
  std::unordered_map<std::u16string, ConnectionRow*> by_id_;
  std::u16string selected_id_;
  int upd_timer_ = 0;
};

// ---- The one window -----------------------------------------------------------------------------------------------
// Shows the window on the main thread: brings it to the front when it exists; otherwise creates it, makes it the
// registry's connections window observer (before loading, so no change is lost) and shows it (FormShow).
void ShowConnectionsList(bool sync_active);
// Closing destroys the window and clears the process-wide reference; nothing when it is not open.
void CloseConnectionsList();
// The open window, or null. Main thread only.
TConnectionsList* ConnectionsList();

}  // namespace ui
