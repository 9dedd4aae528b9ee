// A stand-alone Win32 program, unrelated to the plug-in, that times what a window's end costs: a notification-area
// icon added and deleted, and a visible window hidden and destroyed. Run under Wine on a virtual screen without a
// window manager (run.sh), it shows that every hide and destroy of a visible window, and every icon deletion, waits
// about 2 s in any program, and that none does once Wine's X11 driver leaves windows unmanaged.
#include <windows.h>
// After windows.h, which it needs:
#include <shellapi.h>

#include <cstdio>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void PumpFor(DWORD milliseconds) {
  const DWORD end = GetTickCount() + milliseconds;
  MSG msg;
  while (GetTickCount() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

}  // namespace

int main() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"WindowStopProbe";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"probe", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 100,
                                100, 300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
  icon.uCallbackMessage = WM_APP + 10;
  icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  lstrcpynW(icon.szTip, L"probe", 64);
  LARGE_INTEGER start{};
  QueryPerformanceCounter(&start);
  const bool added = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
  const double add_ms = MillisecondsSince(start);
  PumpFor(1000);  // the window is mapped and drawn
  QueryPerformanceCounter(&start);
  Shell_NotifyIconW(NIM_DELETE, &icon);
  const double delete_ms = MillisecondsSince(start);
  QueryPerformanceCounter(&start);
  ShowWindow(window, SW_HIDE);
  const double hide_ms = MillisecondsSince(start);
  ShowWindow(window, SW_SHOWNORMAL);
  PumpFor(500);
  QueryPerformanceCounter(&start);
  DestroyWindow(window);
  const double destroy_ms = MillisecondsSince(start);
  std::printf("icon added: %s (%.1f ms)\nicon deleted: %.1f ms\nwindow hidden: %.1f ms\nwindow destroyed: %.1f ms\n",
              added ? "yes" : "no", add_ms, delete_ms, hide_ms, destroy_ms);
  return 0;
}
