// The connections window's Win32 view: a tool window, always on top, with the system's ListView in report mode as
// the grid. The list is virtual (LVS_OWNERDATA): it holds no texts of its own, only the row count, and asks the
// model for each cell it paints, so a burst of changes costs one repaint. The nick is drawn in its state's colour
// (custom draw), a tooltip shows the state's text over a nick (per cell, after 500 ms), the right mouse button
// selects the row and opens conn_actions_pop. Under the grid lies no_connections_label, seen while the grid is
// hidden.
//
// For the devhost, besides the names of the controls: the window carries "Murmurel.PopupMenu" (the menu; each
// item's data is the atom of its name) and "Murmurel.RowMessage", a message that selects a row as the right mouse
// button does (wParam: the row; answers 1 when there is such a row) without opening the menu; the menu's items are
// WM_COMMANDs to the window. The registered messages "Murmurel.CellColour" (answers the colour a cell's text is
// drawn in + 0x1000000, or 0 for the list's own colour) and "Murmurel.CellHint" (lParam: a buffer of 512 wide
// characters; answers the length) tell what the drawing and the tooltip show, wParam MAKEWPARAM(row, column).
#include <windows.h>
// After windows.h, which they need:
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "platform/Main_thread.h"
#include "platform/Text.h"
#include "ui/Connections_view.h"
#include "ui/Main_form.h"
#include "ui/View_win.h"

namespace ui {
namespace {

using win::Wide;

constexpr win::ViewClass kViewClass{L"MurmurelConnectionsList", ICC_WIN95_CLASSES | ICC_LISTVIEW_CLASSES, COLOR_WINDOW};
constexpr char kWindowClass[] = "TConnectionsList";
constexpr UINT kRefreshMessage = WM_APP + 20;  // the changes of a burst, applied once
constexpr UINT kRowMessage = WM_APP + 21;
constexpr int kGridId = 100;
constexpr int kLabelId = 101;
constexpr UINT kFirstMenuId = 200;
constexpr int kCellPadding = 14;  // the ListView's own margins around a cell's text
constexpr int kInitialWidth = 700, kInitialHeight = 260;

class Win32ConnectionsView final : public ConnectionsListView, private win::ViewWindow {
 public:
  explicit Win32ConnectionsView(TConnectionsList& list) : ViewWindow(kWindowClass), list_(list) {}
  ~Win32ConnectionsView() override;
  bool Create();

  void RowsChanged() override { Schedule(kRows); }
  void CellsChanged() override { Schedule(kCells); }
  void GridVisibilityChanged() override { Schedule(kVisibility); }
  void FitColumns() override { Schedule(kFit); }
  void BringToFront() override;
  void* WindowHandle() const override { return window_; }

 private:
  enum Pending : unsigned { kRows = 1, kCells = 2, kVisibility = 4, kFit = 8 };

  static LRESULT CALLBACK GridProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                   DWORD_PTR data);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  LRESULT Notify(NMHDR* header);
  LRESULT CustomDraw(NMLVCUSTOMDRAW* draw);
  void Schedule(unsigned what);
  void Refresh();
  void Layout();
  void ApplyVisibility();
  void Fit();
  void SelectRow(int row);
  bool RightClick(int row);
  void OpenMenuAt(POINT screen);
  // The cell under a point of the grid's client area, or row -1.
  std::pair<int, int> CellAt(POINT client) const;
  void GridMouseMove(POINT client);

  TConnectionsList& list_;
  HWND grid_ = nullptr;
  HWND label_ = nullptr;
  HWND tooltip_ = nullptr;
  HMENU menu_ = nullptr;
  HFONT font_ = nullptr;
  unsigned pending_ = 0;
  std::pair<int, int> hint_cell_{-1, -1};
  std::wstring cell_buffer_;
  std::wstring tip_buffer_;
};

UINT CellColourMessage() {
  static const UINT message = RegisterWindowMessageW(L"Murmurel.CellColour");
  return message;
}

UINT CellHintMessage() {
  static const UINT message = RegisterWindowMessageW(L"Murmurel.CellHint");
  return message;
}

// uxtheme.dll's SetWindowTheme, found at run time: the Explorer theme of the list where the system has one.
void ApplyExplorerTheme(HWND window) {
  HMODULE uxtheme = LoadLibraryW(L"uxtheme.dll");
  if (!uxtheme) return;
  using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
  if (auto set_theme =
          reinterpret_cast<SetWindowThemeFn>(reinterpret_cast<void*>(GetProcAddress(uxtheme, "SetWindowTheme"))))
    set_theme(window, L"Explorer", nullptr);
}

// ---- Creation ----

bool Win32ConnectionsView::Create() {
  font_ = win::CreateUiFont();
  if (!CreateViewWindow(kViewClass, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, list_.caption(),
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, kInitialWidth, kInitialHeight, nullptr))
    return false;
  win::SetAtomProperty(window_, L"Murmurel.Form", win::Ascii(kWindowClass));
  SetPropW(window_, L"Murmurel.RowMessage", reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(kRowMessage)));

  label_ = CreateWindowExW(0, WC_STATICW, Wide(list_.no_connections_label()).c_str(),
                           WS_CHILD | SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 0, 0, window_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), win::ThisModule(), nullptr);
  SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  win::NameControl(label_, "no_connections_label");

  grid_ = CreateWindowExW(
      0, WC_LISTVIEWW, L"", WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0,
      0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kGridId)), win::ThisModule(), nullptr);
  if (!grid_) return false;
  SendMessageW(grid_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(grid_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
  ApplyExplorerTheme(grid_);
  win::NameControl(grid_, "connections_grid");
  for (int column = 0; column < kConnectionsColumns; ++column) {
    std::wstring header = Wide(ConnectionsColumnHeader(column));
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    info.fmt = LVCFMT_LEFT;
    info.cx = 80;
    info.pszText = header.data();
    info.iSubItem = column;
    SendMessageW(grid_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
  }
  SetWindowSubclass(grid_, &Win32ConnectionsView::GridProc, 1, reinterpret_cast<DWORD_PTR>(this));

  // The per-cell hint: one tool over the whole grid whose text follows the cell under the mouse.
  tooltip_ = win::CreateHintTooltip(window_);
  if (tooltip_) {
    SendMessageW(tooltip_, TTM_SETDELAYTIME, TTDT_INITIAL, static_cast<LPARAM>(kCellHintDelayMs));
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(grid_);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }

  menu_ = CreatePopupMenu();
  UINT id = kFirstMenuId;
  for (const ConnectionsMenuItem& item : kConnectionsMenuItems) {
    AppendMenuW(menu_, MF_STRING, id, Wide(item.caption).c_str());
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA;
    info.dwItemData = GlobalAddAtomW(Wide(item.name).c_str());
    SetMenuItemInfoW(menu_, id, FALSE, &info);
    ++id;
  }
  SetPropW(window_, L"Murmurel.PopupMenu", menu_);

  TMainForm* main = MainForm();
  win::CentreWindow(window_, main ? static_cast<HWND>(main->Handle()) : nullptr);
  Layout();
  Refresh();
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return true;
}

Win32ConnectionsView::~Win32ConnectionsView() {
  if (window_) {
    DetachWindow();
    if (grid_) {
      RemoveWindowSubclass(grid_, &Win32ConnectionsView::GridProc, 1);
      win::ReleaseAtomProperties(grid_);
    }
    if (label_) win::ReleaseAtomProperties(label_);
    win::ReleaseAtomProperties(window_);
    DestroyWindow(window_);
  }
  if (menu_) {
    const int count = GetMenuItemCount(menu_);
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_DATA;
      if (GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info) && info.dwItemData)
        GlobalDeleteAtom(static_cast<ATOM>(info.dwItemData));
    }
    DestroyMenu(menu_);
  }
  if (font_) DeleteObject(font_);
}

// ---- Changes from the model: gathered, then applied once the burst has been handled ----

void Win32ConnectionsView::Schedule(unsigned what) {
  if (!pending_ && window_) PostMessageW(window_, kRefreshMessage, 0, 0);
  pending_ |= what;
}

void Win32ConnectionsView::Refresh() {
  const unsigned pending = pending_;
  pending_ = 0;
  const auto count = static_cast<WPARAM>(list_.RowCount());
  if (static_cast<WPARAM>(SendMessageW(grid_, LVM_GETITEMCOUNT, 0, 0)) != count)
    SendMessageW(grid_, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL);
  // Rows went or came: the selection follows its connection to its new place.
  if (pending & kRows) SelectRow(list_.selected_row());
  if (pending == 0 || (pending & kFit)) Fit();
  ApplyVisibility();
  InvalidateRect(grid_, nullptr, FALSE);
}

void Win32ConnectionsView::ApplyVisibility() {
  const bool grid = list_.grid_visible();
  ShowWindow(grid_, grid ? SW_SHOWNA : SW_HIDE);
  ShowWindow(label_, grid ? SW_HIDE : SW_SHOWNA);
}

void Win32ConnectionsView::Layout() {
  RECT client{};
  GetClientRect(window_, &client);
  SetWindowPos(grid_, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(label_, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each column as wide as its widest text, the header's included.
void Win32ConnectionsView::Fit() {
  HDC dc = GetDC(grid_);
  if (!dc) return;
  HGDIOBJ old = SelectObject(dc, font_);
  const size_t rows = list_.RowCount();
  for (int column = 0; column < kConnectionsColumns; ++column) {
    auto width = [dc](const std::u16string& text) {
      SIZE size{0, 0};
      const std::wstring wide = Wide(text);
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      return static_cast<int>(size.cx);
    };
    int widest = width(ConnectionsColumnHeader(column));
    for (size_t row = 0; row < rows; ++row) widest = std::max(widest, width(list_.CellText(row, column)));
    SendMessageW(grid_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), widest + kCellPadding);
  }
  SelectObject(dc, old);
  ReleaseDC(grid_, dc);
}

void Win32ConnectionsView::SelectRow(int row) {
  const auto current = static_cast<int>(SendMessageW(grid_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (current == row) return;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = 0;
  SendMessageW(grid_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
  if (row < 0) return;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(grid_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

void Win32ConnectionsView::BringToFront() {
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
}

// ---- Input ----

std::pair<int, int> Win32ConnectionsView::CellAt(POINT client) const {
  LVHITTESTINFO hit{};
  hit.pt = client;
  SendMessageW(grid_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  if (hit.iItem < 0 || !(hit.flags & LVHT_ONITEM)) return {-1, -1};
  return {hit.iItem, hit.iSubItem};
}

bool Win32ConnectionsView::RightClick(int row) {
  if (!list_.RightClick(row)) return false;
  SelectRow(list_.selected_row());
  return true;
}

void Win32ConnectionsView::OpenMenuAt(POINT screen) {
  POINT client = screen;
  ScreenToClient(grid_, &client);
  if (!RightClick(CellAt(client).first)) return;
  // The menu's choice arrives as a WM_COMMAND, the same way the devhost's choice does.
  TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, screen.x, screen.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

// A new cell under the mouse makes the tooltip ask for its text again.
void Win32ConnectionsView::GridMouseMove(POINT client) {
  const std::pair<int, int> cell = CellAt(client);
  if (cell == hint_cell_ || !tooltip_) return;
  hint_cell_ = cell;
  SendMessageW(tooltip_, TTM_POP, 0, 0);
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(grid_);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK Win32ConnectionsView::GridProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                                DWORD_PTR data) {
  auto* view = reinterpret_cast<Win32ConnectionsView*>(data);
  if (message == WM_MOUSEMOVE) view->GridMouseMove(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
  return DefSubclassProc(window, message, wparam, lparam);
}

LRESULT Win32ConnectionsView::CustomDraw(NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const std::optional<uint32_t> colour = list_.CellColour(draw->nmcd.dwItemSpec, draw->iSubItem);
      draw->clrText = colour ? static_cast<COLORREF>(*colour) : GetSysColor(COLOR_WINDOWTEXT);
      return CDRF_DODEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

LRESULT Win32ConnectionsView::Notify(NMHDR* header) {
  if (header->hwndFrom == grid_) {
    switch (header->code) {
      case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
          cell_buffer_ = Wide(list_.CellText(static_cast<size_t>(info->item.iItem), info->item.iSubItem));
          lstrcpynW(info->item.pszText, cell_buffer_.c_str(), info->item.cchTextMax);
        }
        return 0;
      }
      case NM_CUSTOMDRAW:
        return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
      case NM_RCLICK: {
        POINT screen{};
        GetCursorPos(&screen);
        OpenMenuAt(screen);
        return TRUE;
      }
      default:
        return 0;
    }
  }
  if (tooltip_ && header->hwndFrom == tooltip_ && header->code == TTN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    tip_buffer_ = Wide(list_.CellHint(hint_cell_.first, hint_cell_.second));
    info->lpszText = tip_buffer_.data();
    return 0;
  }
  return 0;
}

LRESULT Win32ConnectionsView::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == CellColourMessage()) {
    const std::optional<uint32_t> colour = list_.CellColour(LOWORD(wparam), static_cast<int>(HIWORD(wparam)));
    return colour ? static_cast<LRESULT>(*colour | 0x1000000) : 0;
  }
  if (message == CellHintMessage()) {
    const std::wstring hint = Wide(list_.CellHint(LOWORD(wparam), static_cast<int>(HIWORD(wparam))));
    if (lparam) lstrcpynW(reinterpret_cast<wchar_t*>(lparam), hint.c_str(), 512);
    return static_cast<LRESULT>(std::min<size_t>(hint.size(), 511));
  }
  switch (message) {
    case kRefreshMessage:
      Refresh();
      return 0;
    case kRowMessage:
      return RightClick(static_cast<int>(wparam)) ? 1 : 0;
    case WM_NOTIFY:
      return Notify(reinterpret_cast<NMHDR*>(lparam));
    case WM_CONTEXTMENU:
      // The keyboard's menu key (lParam -1): the menu for the selected row, at its place.
      if (reinterpret_cast<HWND>(wparam) == grid_ && lparam == -1 && list_.selected_row() >= 0) {
        RECT rect{LVIR_BOUNDS, 0, 0, 0};
        SendMessageW(grid_, LVM_GETITEMRECT, static_cast<WPARAM>(list_.selected_row()),
                     reinterpret_cast<LPARAM>(&rect));
        POINT point{rect.left + 8, rect.bottom};
        ClientToScreen(grid_, &point);
        OpenMenuAt(point);
        return 0;
      }
      break;
    case WM_COMMAND:
      if (lparam == 0 && HIWORD(wparam) == 0) {
        const UINT id = LOWORD(wparam);
        if (id >= kFirstMenuId && id < kFirstMenuId + std::size(kConnectionsMenuItems)) {
          const std::u16string name = kConnectionsMenuItems[id - kFirstMenuId].name;
          // May show a box; the view is still alive after it (closing is posted).
          RunGuarded("TMenuItem " + platform::Utf16ToUtf8(name), [&] { list_.MenuItemClick(name); });
          return 0;
        }
      }
      break;
    case WM_SIZE:
      // Resizing the grid refits its columns to their contents (a column the operator dragged narrow comes back),
      // once per burst of sizes while the border is dragged.
      Layout();
      Schedule(kFit);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize.x = kConnectionsMinWidth;
      limits->ptMinTrackSize.y = kConnectionsMinHeight;
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == label_) {
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_CLOSE:
      // Closing destroys the window, after this message has been handled.
      platform::Post(CloseConnectionsList);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<ConnectionsListView> CreateConnectionsListView(TConnectionsList& list) {
  auto view = std::make_unique<Win32ConnectionsView>(list);
  if (!view->Create()) return nullptr;
  return view;
}

}  // namespace ui
