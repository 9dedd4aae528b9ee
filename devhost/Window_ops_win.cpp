// The window operations on Windows. The plug-in's top-level windows are found by their "Murmurel.Form" property
// and their controls by "Murmurel.Name" (global atoms); input is posted to the host thread as the controls
// themselves would send it (a control's notification to its window, a menu command, the tray icon's callback,
// a message box button), and the reply waits until the host thread has taken it. Reading uses messages with a
// time-out, so a busy host thread gives an error, never a hang.
#include <windows.h>
// After windows.h, which it needs:
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <cwctype>
#include <fstream>
#include <string>
#include <vector>

#include "devhost/Window_ops.h"
#include "platform/File_path.h"
#include "platform/Text.h"

namespace devhost {

using nlohmann::json;

namespace {

// The limit holds for one message or one wait, not for a whole operation: describing a window
// sends many messages, and each of them gets its own ten seconds.
constexpr int kReplyTimeoutMs = 10000;

// wchar_t is a 16-bit UTF-16 unit on Windows, so copying unit by unit into a u16string keeps
// surrogate pairs together for the conversion.
std::string Utf8(const std::wstring& text) {
  return platform::Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// The handle is a number in disguise: its low 16 bits are a global atom, and the text is looked up
// in the system's atom table. Null gives an empty string, and so does an atom that is not found,
// since the call then returns length 0.
std::wstring AtomText(HANDLE value) {
  if (!value) return {};
  wchar_t buffer[256] = L"";
  const UINT length = GlobalGetAtomNameW(static_cast<ATOM>(reinterpret_cast<UINT_PTR>(value)), buffer, 256);
  return std::wstring(buffer, length);
}

// Reads a window property whose value is an atom. A missing property comes back as an empty
// string, so callers cannot tell it from an empty text. Properties that hold a plain number, a
// menu handle or a colour must be read with GetPropW directly instead.
std::wstring Property(HWND window, const wchar_t* name) {
  return AtomText(GetPropW(window, name));
}

// A failed call returns 0 and gives an empty class name, which matches none of the class tests
// below.
std::wstring ClassOf(HWND window) {
  wchar_t buffer[256] = L"";
  const int length = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, static_cast<size_t>(std::max(length, 0)));
}

// A window that was destroyed while it was being read (a closing window): it is left out.
struct WindowGone {};

// The window's text through WM_GETTEXT, with a time-out.
std::wstring TextOf(HWND window) {
  // Two steps: ask for the length, then fetch the text into a buffer of that size. The announced
  // length may be larger than the real one, so the final size comes from the count that WM_GETTEXT
  // returns.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &length)) {
    // The send fails both for a thread that does not answer and for a window destroyed meanwhile.
    // IsWindow tells the two apart, so that a closing window is not reported as a hang.
    if (!IsWindow(window)) throw WindowGone{};
    throw ControlError("the host thread does not answer (reading a window's text)");
  }
  // One more than the length, because WM_GETTEXT counts the terminating null in the buffer size
  // but not in its result: a text of 5 characters needs a size of 6 and returns 5.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      kReplyTimeoutMs, &copied);
  text.resize(static_cast<size_t>(copied));
  return text;
}

// Keeps the message's own result apart from the success of sending it, so an answer of 0 is a
// valid answer and not an error. Many callers pass the address of a local struct or buffer in
// lparam. That works because the receiving windows belong to this very process, where the plug-in
// library is loaded.
LRESULT SendWithTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kReplyTimeoutMs, &result)) {
    if (!IsWindow(window)) throw WindowGone{};
    throw ControlError("the host thread does not answer");
  }
  return static_cast<LRESULT>(result);
}

// Another process, such as a second devhost, may have windows with the same property names, so the
// process id decides. For a window that is already gone the id stays 0 and the answer is false.
bool OurProcess(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// The callbacks get the address of the caller's vector through the LPARAM. Returning TRUE keeps
// the enumeration going; FALSE would end it at the first match.
BOOL CALLBACK CollectForm(HWND window, LPARAM list) {
  if (OurProcess(window) && GetPropW(window, L"Murmurel.Form"))
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// No process test here: the enumeration starts from a form that has passed it already.
BOOL CALLBACK CollectNamedControl(HWND window, LPARAM list) {
  if (GetPropW(window, L"Murmurel.Name")) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// #32770 is the system's class for dialogs, which message boxes use too. The test does not tell a
// message box from another visible dialog of this process.
BOOL CALLBACK CollectBox(HWND window, LPARAM list) {
  if (OurProcess(window) && IsWindowVisible(window) && ClassOf(window) == L"#32770")
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// Hidden windows are listed as well; operations that need a visible one test that themselves.
// EnumWindows returns after the last callback, so passing the address of the local vector is fine.
std::vector<HWND> Forms() {
  std::vector<HWND> forms;
  EnumWindows(&CollectForm, reinterpret_cast<LPARAM>(&forms));
  return forms;
}

// EnumChildWindows also descends into children of children, so controls inside a panel are found
// without a search of their own.
std::vector<HWND> NamedControls(HWND form) {
  std::vector<HWND> controls;
  EnumChildWindows(form, &CollectNamedControl, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

// Compares the UTF-8 form of the property exactly, case included. If several open windows carry
// the same name, the first one enumerated is taken.
HWND FindForm(const std::string& name) {
  for (HWND form : Forms())
    if (Utf8(Property(form, L"Murmurel.Form")) == name) return form;
  throw ControlError("no window " + name + " of the plug-in is open");
}

// form_name serves the error message alone; the search goes by the handle.
HWND FindControl(HWND form, const std::string& form_name, const std::string& name) {
  for (HWND control : NamedControls(form))
    if (Utf8(Property(control, L"Murmurel.Name")) == name) return control;
  throw ControlError("window " + form_name + " has no control " + name);
}

// A Windows colour value keeps red in the lowest byte, so the digits read blue, green, red: pure
// red prints as 0x0000FF and pure blue as 0xFF0000. The mask drops the top byte, which keeps the
// result at eight characters.
std::string Hex(uint32_t colour) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%06X", colour & 0xFFFFFF);
  return buffer;
}

// For a rich text: each line's colour at its first and at its last character.
json LineColours(HWND rich) {
  json lines = json::array();
  // A rich edit reports the format of its selection, so the loop has to move the selection about.
  // The user's own selection is kept here and put back at the end.
  CHARRANGE saved{};
  SendWithTimeout(rich, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&saved));
  const auto count = static_cast<int>(SendWithTimeout(rich, EM_GETLINECOUNT, 0, 0));
  // At most 400 lines are read, since each line costs eight messages to the host thread or, when
  // it is empty, two.
  for (int line = 0; line < count && line < 400; ++line) {
    const auto start = static_cast<LONG>(SendWithTimeout(rich, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
    // EM_LINELENGTH expects the index of a character in the line, not the line's number, hence
    // start and not line.
    const auto length = static_cast<LONG>(SendWithTimeout(rich, EM_LINELENGTH, static_cast<WPARAM>(start), 0));
    // Empty lines have no character to ask about and add no entry, so the position in the result
    // is not the line number once an empty line came before.
    if (length <= 0) continue;
    json colours = json::array();
    // A line that starts at 10 and has 5 characters is probed at 10 and at 14, with the ranges 10
    // to 11 and 14 to 15. A line of one character gives the same colour twice.
    for (LONG at : {start, start + length - 1}) {
      CHARRANGE range{at, at + 1};
      SendWithTimeout(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
      CHARFORMAT2W format{};
      format.cbSize = sizeof(format);
      format.dwMask = CFM_COLOR;
      SendWithTimeout(rich, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
      colours.push_back(Hex(format.crTextColor));
    }
    lines.push_back(colours);
  }
  SendWithTimeout(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&saved));
  return lines;
}

// A grid (a ListView in report mode): its headers, the text of every cell, and for every cell what the view draws
// it in and what its hint says, asked from the window with its "Murmurel.CellColour" and "Murmurel.CellHint"
// messages; the selected row (-1: none).
void DescribeGrid(HWND form, HWND grid, json& item) {
  // Registering the same string gives the same message number throughout the desktop session, so
  // this side and the window agree on it by the name alone. The static keeps the number after the
  // first call.
  static const UINT colour_message = RegisterWindowMessageW(L"Murmurel.CellColour");
  static const UINT hint_message = RegisterWindowMessageW(L"Murmurel.CellHint");
  auto header = reinterpret_cast<HWND>(SendWithTimeout(grid, LVM_GETHEADER, 0, 0));
  // Without a header control there are no columns; the rows are then still listed, each as an
  // empty array.
  const int columns = header ? static_cast<int>(SendWithTimeout(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  json headers = json::array();
  for (int column = 0; column < columns; ++column) {
    wchar_t text[256] = L"";
    HDITEMW info{};
    info.mask = HDI_TEXT;
    info.pszText = text;
    info.cchTextMax = 255;
    SendWithTimeout(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info));
    headers.push_back(Utf8(text));
  }
  json rows = json::array(), colours = json::array(), hints = json::array();
  const int count = static_cast<int>(SendWithTimeout(grid, LVM_GETITEMCOUNT, 0, 0));
  // At most 5000 rows are read. Each cell takes three messages, and the limit also keeps the row
  // number within the 16 bits it gets below.
  for (int row = 0; row < count && row < 5000; ++row) {
    json cells = json::array(), row_colours = json::array(), row_hints = json::array();
    for (int column = 0; column < columns; ++column) {
      wchar_t text[512] = L"";
      LVITEMW cell{};
      // LVM_GETITEMTEXTW takes the row in wparam and the column from iSubItem. A text longer than
      // the buffer is cut to fit.
      cell.iSubItem = column;
      cell.pszText = text;
      cell.cchTextMax = 511;
      SendWithTimeout(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
      cells.push_back(Utf8(text));
      // The row goes into the low word and the column into the high word: row 3, column 2 becomes
      // 0x00020003. The window has to unpack both messages the same way.
      const WPARAM at = MAKEWPARAM(row, column);
      const auto colour = static_cast<uint32_t>(SendWithTimeout(form, colour_message, at, 0));
      // An answer of 0 stands for no colour of its own and becomes null. Black is 0 too, so it is
      // reported as null as well.
      row_colours.push_back(colour ? json(Hex(colour)) : json(nullptr));
      // The window writes the hint straight into this buffer. The message carries no size, so the
      // window's side must keep to 512 characters with the terminating null. If it writes nothing,
      // the hint stays empty.
      wchar_t hint[512] = L"";
      SendWithTimeout(form, hint_message, at, reinterpret_cast<LPARAM>(hint));
      row_hints.push_back(Utf8(hint));
    }
    rows.push_back(cells);
    colours.push_back(row_colours);
    hints.push_back(row_hints);
  }
  json widths = json::array();
  for (int column = 0; column < columns; ++column)
    widths.push_back(static_cast<int>(SendWithTimeout(grid, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0)));
  item["columns"] = headers;
  item["column_widths"] = widths;
  item["rows"] = rows;
  item["cell_colours"] = colours;
  item["cell_hints"] = hints;
  // The search begins after the given index, so -1 makes row 0 the first one looked at. With
  // several rows selected, the first is reported.
  item["selected"] = static_cast<int>(SendWithTimeout(grid, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void DescribeListBox(HWND list, json& item) {
  json items = json::array();
  const int count = static_cast<int>(SendWithTimeout(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count && i < 1000; ++i) {
    // LB_GETTEXT takes no buffer size, so the length has to be asked for first and the buffer made
    // one longer for the terminating null, which the resize then cuts off.
    const auto length = static_cast<size_t>(SendWithTimeout(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    std::wstring text(length + 1, L'\0');
    SendWithTimeout(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    items.push_back(Utf8(text));
  }
  item["items"] = items;
  // With nothing selected the list box answers LB_ERR, so the field is -1, as for a grid.
  item["selected"] = static_cast<int>(SendWithTimeout(list, LB_GETCURSEL, 0, 0));
}

json DescribeControl(HWND form, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  // Turns the screen rectangle into the form's client coordinates, treating the RECT as two
  // points. A control's x and y are thus relative to the form's client area, whereas DescribeForm
  // reports the form itself in screen coordinates.
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&rect), 2);
  const std::wstring window_class = ClassOf(control);
  // "visible" reads the control's own style bit. IsWindowVisible would also look at the parents
  // and give false for all controls of a hidden window. The click operation does use
  // IsWindowVisible, so a control reported as visible here can still be refused there.
  json item = {{"name", Utf8(Property(control, L"Murmurel.Name"))},
               {"class", Utf8(window_class)},
               {"text", Utf8(TextOf(control))},
               {"hint", Utf8(Property(control, L"Murmurel.Hint"))},
               {"enabled", IsWindowEnabled(control) != FALSE},
               {"visible", (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0},
               {"x", rect.left},
               {"y", rect.top},
               {"width", rect.right - rect.left},
               {"height", rect.bottom - rect.top}};
  // Window class names ignore case, so the comparison does too. A three-state box in its middle
  // state counts as not checked.
  if (_wcsicmp(window_class.c_str(), L"Button") == 0)
    item["checked"] = SendWithTimeout(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
  else
    item["checked"] = false;
  const std::wstring image = Property(control, L"Murmurel.Image");
  if (!image.empty()) item["image"] = Utf8(image);
  // This property holds the colour number itself, not an atom. A stored 0 looks the same as no
  // property, so the field is then left out.
  if (HANDLE colour = GetPropW(control, L"Murmurel.Colour"))
    item["colour"] = Hex(static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(colour)));
  if (_wcsicmp(window_class.c_str(), L"RICHEDIT50W") == 0) item["line_colours"] = LineColours(control);
  if (_wcsicmp(window_class.c_str(), WC_LISTVIEWW) == 0) DescribeGrid(form, control, item);
  if (_wcsicmp(window_class.c_str(), L"ListBox") == 0) DescribeListBox(control, item);
  if (_wcsicmp(window_class.c_str(), PROGRESS_CLASSW) == 0) {
    item["position"] = static_cast<int64_t>(SendWithTimeout(control, PBM_GETPOS, 0, 0));
    // With FALSE the message returns the upper limit of the range; TRUE would return the lower
    // one.
    item["max"] = static_cast<int64_t>(SendWithTimeout(control, PBM_GETRANGE, FALSE, 0));
  }
  return item;
}

// One tray menu entry: name is the atom text that requests use, and id is the command number
// posted to the window when the entry is picked.
struct MenuItem {
  std::string name;
  std::wstring caption;
  UINT id;
  bool enabled;
};

// Reads the menu through the handle in the form's property, so it need not be open on the screen.
// A form without that property gives an empty list, and a failed count of -1 runs the loop zero
// times.
std::vector<MenuItem> TrayItems(HWND form) {
  std::vector<MenuItem> items;
  auto menu = static_cast<HMENU>(GetPropW(form, L"Murmurel.TrayMenu"));
  if (!menu) return items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t caption[256] = L"";
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_DATA | MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = caption;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    // The item's data field carries the name as an atom, in the same way as a window property
    // does. Greyed and disabled are the same state bits, so a greyed item counts as not enabled.
    items.push_back({Utf8(AtomText(reinterpret_cast<HANDLE>(info.dwItemData))), caption, info.wID,
                     (info.fState & MFS_DISABLED) == 0});
  }
  return items;
}

// Whether the shell holds the window's notification-area icon (id 1): only an icon it holds can be modified.
bool ShellHoldsIcon(HWND form) {
  // No uFlags are set, so the modify request changes nothing about the icon and serves purely as a
  // question. The pair of window and id must be the one the icon was added with.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = form;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// If the form or one of its controls is destroyed during the reading, WindowGone leaves this
// method and the "windows" operation drops the whole form, not just the missing part.
json DescribeForm(HWND form) {
  RECT rect{}, client{};
  GetWindowRect(form, &rect);
  // A client rectangle starts at 0,0, so right and bottom are already its width and height.
  GetClientRect(form, &client);
  json controls = json::array();
  for (HWND control : NamedControls(form)) controls.push_back(DescribeControl(form, control));
  json item = {{"window", Utf8(Property(form, L"Murmurel.Form"))},
               {"caption", Utf8(TextOf(form))},
               {"visible", IsWindowVisible(form) != FALSE},
               {"x", rect.left},
               {"y", rect.top},
               {"width", rect.right - rect.left},
               {"height", rect.bottom - rect.top},
               {"client_width", client.right},
               {"client_height", client.bottom},
               {"controls", controls}};
  HWND owner = GetWindow(form, GW_OWNER);
  // An owner without the form property gives an empty string, the same as no owner at all.
  item["owner"] = owner ? Utf8(Property(owner, L"Murmurel.Form")) : std::string();
  if (GetPropW(form, L"Murmurel.TrayMenu")) {
    json items = json::array();
    for (const MenuItem& menu_item : TrayItems(form))
      items.push_back({{"name", menu_item.name}, {"caption", Utf8(menu_item.caption)}, {"enabled", menu_item.enabled}});
    item["tray"] = {
        {"hint", Utf8(Property(form, L"Murmurel.TrayHint"))}, {"items", items}, {"shown", ShellHoldsIcon(form)}};
  }
  return item;
}

std::string Text(const json& request, const char* name) {
  // The test has to come first: indexing a const json object with a missing key is undefined and
  // does not throw.
  if (!request.contains(name)) throw ControlError("missing field: " + std::string(name));
  if (!request[name].is_string()) throw ControlError("field " + std::string(name) + " must be a string");
  return request[name].get<std::string>();
}

// Used after input was posted to a window. A time-out here does not take the posted message back;
// the host thread may still act on it after the error was returned.
void WaitForHost(Devhost& devhost) {
  if (!devhost.WaitHostThread(kReplyTimeoutMs)) throw ControlError("the host thread did not take the input in time");
}

// ---- Message boxes ----

std::vector<HWND> OpenBoxes() {
  std::vector<HWND> boxes;
  EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&boxes));
  return boxes;
}

// Fills two results in one pass over the children: the reply's fields, and in buttons the plain
// caption with the handle of each button.
json DescribeBox(HWND box, std::vector<std::pair<std::wstring, HWND>>& buttons) {
  std::vector<HWND> children;
  EnumChildWindows(box, &CollectChild, reinterpret_cast<LPARAM>(&children));
  std::wstring text;
  json names = json::array();
  for (HWND child : children) {
    const std::wstring window_class = ClassOf(child);
    if (_wcsicmp(window_class.c_str(), L"Button") == 0) {
      std::wstring caption = TextOf(child);
      std::wstring plain;
      for (wchar_t c : caption)
        if (c != L'&') plain += c;
      buttons.emplace_back(plain, child);
      names.push_back(Utf8(plain));
    } else if (_wcsicmp(window_class.c_str(), L"Static") == 0) {
      const std::wstring part = TextOf(child);
      // A box's icon may be a Static control as well; one without text adds nothing. Several texts
      // are joined with line breaks.
      if (!part.empty()) text += (text.empty() ? L"" : L"\n") + part;
    }
  }
  HWND owner = GetWindow(box, GW_OWNER);
  return {{"caption", Utf8(TextOf(box))},
          {"text", Utf8(text)},
          {"buttons", names},
          {"owner", owner ? Utf8(Property(owner, L"Murmurel.Form")) : std::string()}};
}

// Maps the word to the standard dialog id, so the press does not depend on the language of the
// captions. Case does not matter. The cast to unsigned char is needed because tolower is undefined
// for negative values.
int ButtonId(const std::string& press) {
  std::string name;
  for (char c : press) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "ok") return IDOK;
  if (name == "cancel") return IDCANCEL;
  if (name == "yes") return IDYES;
  if (name == "no") return IDNO;
  throw ControlError("field press must be one of OK, Cancel, Yes, No");
}

// ---- Screenshots ----

void WriteBitmapFile(const std::string& path, HDC screen, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) throw ControlError("nothing to take: the area is empty");
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // CAPTUREBLT brings in layered windows too, which a plain copy may leave out.
  BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY | CAPTUREBLT);
  // The bitmap must not be selected into a device context when GetDIBits reads it, so the old
  // object goes back first.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as a .bmp file stores it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows of a bitmap are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and gets (15
  // + 3) & ~3 = 16; a width of 4 needs 12 and stays at 12.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  // The header alone can stand in for a BITMAPINFO, because 24-bit pixels have no colour table
  // after it.
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow both headers directly: 14 + 40 = 54 bytes from the start of the file.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  info.biSizeImage = static_cast<DWORD>(pixels.size());
  std::ofstream out(platform::FileSystemPath(platform::Utf8ToUtf16(path)), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // A failed open leaves the stream in a failed state that the writes keep, so this one test
  // covers opening and writing.
  if (!out) throw ControlError("cannot write " + path);
}

// The clipboard can be open in one place at a time, so a refused open is tried again: 50 times
// with 20 ms between, about one second in all.
std::wstring ClipboardText() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (OpenClipboard(nullptr)) {
      std::wstring text;
      // Keeps an empty text, which is a valid answer, apart from a clipboard without text. The
      // text is copied before CloseClipboard, since the data belongs to the clipboard, and the
      // error is thrown after it, so the clipboard is not left open.
      bool has_text = false;
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
          text = chars;
          has_text = true;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      if (!has_text) throw ControlError("the clipboard holds no text");
      return text;
    }
    Sleep(20);
  }
  throw ControlError("the clipboard is held by another program");
}

}  // namespace

// Most operations follow one pattern: check the fields and the target, post the input, then wait
// for the host thread. Posting matters: a click that opens a modal box, if sent, would return only
// after the box was closed, and the caller could never press its button. A reply of ok says that
// the input was taken, not what the window made of it.
json RunWindowOperation(const std::string& op, const json& request, Devhost& devhost) {
  const json ok = {{"ok", true}};
  if (op == "windows") {
    json list = json::array();
    for (HWND form : Forms()) {
      // The guard sits inside the loop, so a window that closes during the reading costs its own
      // entry and the others are still listed.
      try {
        list.push_back(DescribeForm(form));
      } catch (const WindowGone&) {
        // closed meanwhile
      }
    }
    return {{"ok", true}, {"windows", list}};
  }
  if (op == "click") {
    const std::string window = Text(request, "window"), name = Text(request, "control");
    HWND form = FindForm(window);
    HWND control = FindControl(form, window, name);
    if (!IsWindowVisible(form)) throw ControlError("window " + window + " is hidden");
    // A window under a modal one takes no input.
    if (!IsWindowEnabled(form)) throw ControlError("window " + window + " is disabled");
    if (!IsWindowVisible(control)) throw ControlError("control " + name + " is hidden");
    if (!IsWindowEnabled(control)) throw ControlError("control " + name + " is disabled");
    const auto style = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    // These button types change their own check mark when clicked, which BM_CLICK brings about; a
    // bare WM_COMMAND would tell the window but leave the mark as it was. The class is tested too,
    // because the same style bits mean other things on other controls.
    if (_wcsicmp(ClassOf(control).c_str(), L"Button") == 0 &&
        (style == BS_AUTOCHECKBOX || style == BS_AUTORADIOBUTTON || style == BS_AUTO3STATE)) {
      PostMessageW(control, BM_CLICK, 0, 0);
    } else {
      // A click as the control reports it to its window (BN_CLICKED and STN_CLICKED are both 0).
      PostMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), 0), reinterpret_cast<LPARAM>(control));
    }
    WaitForHost(devhost);
    return ok;
  }
  if (op == "tray") {
    HWND form = nullptr;
    for (HWND candidate : Forms())
      if (GetPropW(candidate, L"Murmurel.TrayMenu")) form = candidate;
    if (!form) throw ControlError("the plug-in shows no notification-area icon");
    // The property holds the number of the message that the icon reports mouse events with; the
    // event itself travels in lparam.
    const auto message = static_cast<UINT>(reinterpret_cast<UINT_PTR>(GetPropW(form, L"Murmurel.TrayMessage")));
    // A request with "menu" is finished here, so an "item" beside it is not looked at.
    if (request.contains("menu")) {
      if (!request["menu"].is_boolean()) throw ControlError("field menu must be true or false");
      // true: a right click on the icon opens the menu (at the mouse pointer); false closes an open menu.
      PostMessageW(form, message, 0, request["menu"].get<bool>() ? WM_RBUTTONUP : WM_CANCELMODE);
      WaitForHost(devhost);
      return ok;
    }
    const std::string item = Text(request, "item");
    if (item == "tray_icon") {
      PostMessageW(form, message, 0, WM_LBUTTONUP);
      WaitForHost(devhost);
      return ok;
    }
    for (const MenuItem& menu_item : TrayItems(form)) {
      if (menu_item.name != item) continue;
      if (!menu_item.enabled) throw ControlError("menu item " + item + " is disabled");
      // A menu choice is told from a control's notice by its lparam of 0 and a high word of 0.
      PostMessageW(form, WM_COMMAND, MAKEWPARAM(menu_item.id, 0), 0);
      WaitForHost(devhost);
      return ok;
    }
    throw ControlError("the tray menu has no item " + item);
  }
  if (op == "box") {
    const std::vector<HWND> boxes = OpenBoxes();
    if (boxes.empty()) throw ControlError("no message box is open");
    std::vector<std::pair<std::wstring, HWND>> buttons;
    // The box is described before the press, so the reply still shows its caption and text when
    // the press closes it. Of several open boxes the first one enumerated is taken.
    json reply = DescribeBox(boxes.front(), buttons);
    reply["ok"] = true;
    if (request.contains("press")) {
      const int id = ButtonId(Text(request, "press"));
      HWND button = GetDlgItem(boxes.front(), id);
      if (!button) throw ControlError("the message box has no " + Text(request, "press") + " button");
      PostMessageW(boxes.front(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      WaitForHost(devhost);
      reply["pressed"] = Text(request, "press");
    }
    return reply;
  }
  if (op == "close") {
    HWND form = FindForm(Text(request, "window"));
    // WM_CLOSE is a request: the window decides whether it closes, hides or stays, and the reply
    // is ok in each case.
    PostMessageW(form, WM_CLOSE, 0, 0);
    WaitForHost(devhost);
    return ok;
  }
  if (op == "screenshot") {
    const std::string path = Text(request, "path");
    HDC screen = GetDC(nullptr);
    // Without a window the primary monitor is taken, whose top left corner is 0,0.
    int x = 0, y = 0, width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    if (request.contains("window")) {
      HWND form = FindForm(Text(request, "window"));
      if (!IsWindowVisible(form)) {
        ReleaseDC(nullptr, screen);
        throw ControlError("window " + Text(request, "window") + " is hidden");
      }
      // Asks for an immediate repaint of the form and its children. The picture is copied from the
      // screen, so whatever lies over the window appears in it as well.
      RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      RECT rect{};
      GetWindowRect(form, &rect);
      x = rect.left, y = rect.top, width = rect.right - rect.left, height = rect.bottom - rect.top;
    }
    WaitForHost(devhost);
    Sleep(300);  // the X server draws what the host thread painted
    try {
      WriteBitmapFile(path, screen, x, y, width, height);
    } catch (...) {
      ReleaseDC(nullptr, screen);
      throw;
    }
    ReleaseDC(nullptr, screen);
    return {{"ok", true}, {"path", path}, {"width", width}, {"height", height}};
  }
  if (op == "select") {
    // A list box item chosen with the mouse: the selection, then the list's notice to its window.
    const std::string window = Text(request, "window"), name = Text(request, "control");
    HWND form = FindForm(window);
    HWND list = FindControl(form, window, name);
    if (!request.contains("index") || !request["index"].is_number_integer())
      throw ControlError("field index must be a whole number");
    const int index = request["index"].get<int>();
    if (_wcsicmp(ClassOf(list).c_str(), L"ListBox") != 0) throw ControlError("control " + name + " is no list box");
    if (!IsWindowVisible(list) || !IsWindowEnabled(list)) throw ControlError("control " + name + " takes no input");
    // The range is checked up front because LB_SETCURSEL takes -1 as a command to clear the
    // selection.
    if (index < 0 || index >= static_cast<int>(SendWithTimeout(list, LB_GETCOUNT, 0, 0)))
      throw ControlError("list " + name + " has no item " + std::to_string(index));
    // Setting the selection by message does not make the list box send LBN_SELCHANGE, so the
    // notice is posted by hand afterwards. The order matters: the window's handler finds the new
    // selection in place.
    SendWithTimeout(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    PostMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    WaitForHost(devhost);
    return ok;
  }
  if (op == "type") {
    // The edit's whole text replaced, as typing would: the edit tells its window of the change.
    const std::string window = Text(request, "window"), name = Text(request, "control");
    HWND form = FindForm(window);
    HWND edit = FindControl(form, window, name);
    if (_wcsicmp(ClassOf(edit).c_str(), L"Edit") != 0) throw ControlError("control " + name + " is no edit");
    if (!IsWindowVisible(edit) || !IsWindowEnabled(edit)) throw ControlError("control " + name + " takes no input");
    const std::u16string text = platform::Utf8ToUtf16(Text(request, "text"));
    const std::wstring wide(text.begin(), text.end());
    // Sent and not posted, because the text's address has to stay valid until the edit has copied
    // it.
    SendWithTimeout(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    WaitForHost(devhost);
    return ok;
  }
  if (op == "popup") {
    // The right mouse button on a row of a grid selects it; then an item of the window's popup menu is chosen.
    const std::string window = Text(request, "window"), item = Text(request, "item");
    HWND form = FindForm(window);
    auto menu = static_cast<HMENU>(GetPropW(form, L"Murmurel.PopupMenu"));
    const auto row_message = static_cast<UINT>(reinterpret_cast<UINT_PTR>(GetPropW(form, L"Murmurel.RowMessage")));
    if (!menu || !row_message) throw ControlError("window " + window + " has no popup menu");
    if (!request.contains("row") || !request["row"].is_number_integer())
      throw ControlError("field row must be a whole number");
    const int row = request["row"].get<int>();
    // 0 stands for not found and also ends the loop at the first match.
    UINT id = 0;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count && !id; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_DATA | MIIM_ID;
      if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) &&
          Utf8(AtomText(reinterpret_cast<HANDLE>(info.dwItemData))) == item)
        id = info.wID;
    }
    if (!id) throw ControlError("the popup menu of " + window + " has no item " + item);
    // The item was looked up before this message, so a wrong item name leaves the grid's selection
    // alone. The message is sent and its answer awaited, so the row is selected before the command
    // is posted. An answer of 0 means there is no such row.
    if (row < 0 || SendWithTimeout(form, row_message, static_cast<WPARAM>(row), 0) == 0)
      throw ControlError("window " + window + " has no row " + std::to_string(row));
    PostMessageW(form, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    WaitForHost(devhost);
    return ok;
  }
  if (op == "key") {
    // A key pressed and released while the window is active: it goes to the window's control with the focus, or
    // to the window itself.
    const std::string window = Text(request, "window"), key = Text(request, "key");
    const UINT code = key == "escape" ? VK_ESCAPE : key == "enter" ? VK_RETURN : 0;
    if (!code) throw ControlError("key must be escape or enter");
    HWND form = FindForm(window);
    if (!IsWindowVisible(form) || !IsWindowEnabled(form)) throw ControlError("window " + window + " takes no input");
    GUITHREADINFO thread{};
    thread.cbSize = sizeof(thread);
    HWND target = form;
    // The focus belongs to the thread that owns the window, so it is asked for by thread id;
    // GetFocus would speak for the calling thread. A focus in another window of that thread is
    // ignored, and the form gets the key.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &thread) && thread.hwndFocus &&
        (thread.hwndFocus == form || IsChild(form, thread.hwndFocus)))
      target = thread.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, code, 1);
    // The lparam follows the keyboard's format: a repeat count of 1 and, for the release, the two
    // top bits for "was down" and "going up".
    PostMessageW(target, WM_KEYUP, code, 0xC0000001);
    WaitForHost(devhost);
    return ok;
  }
  if (op == "resize") {
    // The window's outer size, as dragging its border would make it (the window's own limits apply).
    HWND form = FindForm(Text(request, "window"));
    for (const char* field : {"width", "height"})
      if (!request.contains(field) || !request[field].is_number_integer() || request[field].get<int>() <= 0)
        throw ControlError("field " + std::string(field) + " must be a positive whole number");
    // The flags make the position 0,0 and the null handle count for nothing, so just the size
    // changes. SWP_ASYNCWINDOWPOS hands the request to the window's thread without waiting; the
    // wait comes after it.
    SetWindowPos(form, nullptr, 0, 0, request["width"].get<int>(), request["height"].get<int>(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    WaitForHost(devhost);
    return ok;
  }
  if (op == "column") {
    // A grid column's width, as dragging the divider of its header makes it.
    const std::string window = Text(request, "window"), name = Text(request, "control");
    HWND grid = FindControl(FindForm(window), window, name);
    if (_wcsicmp(ClassOf(grid).c_str(), WC_LISTVIEWW) != 0) throw ControlError("control " + name + " is no grid");
    for (const char* field : {"index", "width"})
      if (!request.contains(field) || !request[field].is_number_integer() || request[field].get<int>() < 0)
        throw ControlError("field " + std::string(field) + " must be a whole number, 0 or more");
    // The list view answers FALSE for a column it does not have, which becomes the error. A width
    // of 0 is accepted and makes the column vanish from view.
    if (!SendWithTimeout(grid, LVM_SETCOLUMNWIDTH, request["index"].get<WPARAM>(), request["width"].get<int>()))
      throw ControlError("grid " + name + " has no column " + std::to_string(request["index"].get<int>()));
    WaitForHost(devhost);
    return ok;
  }
  if (op == "taskbar_created") {
    // The shell restarted: the icons it held are gone (unless keep_icons), then every top-level window hears the
    // registered "TaskbarCreated" message, as a new Explorer broadcasts it.
    bool keep = false;
    if (request.contains("keep_icons")) {
      if (!request["keep_icons"].is_boolean()) throw ControlError("field keep_icons must be true or false");
      keep = request["keep_icons"].get<bool>();
    }
    if (!keep) {
      // The icons go before the broadcast, so a window that adds its icon again on hearing the
      // message does not have it removed afterwards. Forms without an icon make the call fail,
      // which is ignored.
      for (HWND form : Forms()) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = form;
        data.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &data);
      }
    }
    // The broadcast reaches the top-level windows of other programs on the desktop too.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    WaitForHost(devhost);
    return ok;
  }
  if (op == "clipboard") return {{"ok", true}, {"text", Utf8(ClipboardText())}};
  // Reached for a name that none of the branches above handles. The list in IsWindowOperation and
  // these branches are kept by hand, so a new operation has to be added to both.
  throw ControlError("unknown operation: " + op);
}

}  // namespace devhost
