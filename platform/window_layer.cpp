#include "platform/window_layer.h"

#include "platform/window_calls.h"

#include <deque>
#include <string>

// The layer's close event is the message it stands for.
static_assert(kCloseEvent == WM_CLOSE);
static_assert(kFixedFrameWindowStyle == (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));

namespace {

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;  // 0x50020000
constexpr DWORD kCommonControlClasses =
    ICC_TAB_CLASSES | ICC_HOTKEY_CLASS | ICC_DATE_CLASSES | ICC_USEREX_CLASSES | ICC_INTERNET_CLASSES;  // 0xB48
constexpr WORD kClassIconResource = 1;

struct WindowLayer {
  const WindowCalls* Calls = nullptr;
  HINSTANCE Instance = nullptr;
  HICON ClassIcon = nullptr;
  HCURSOR ClassCursor = nullptr;
  HFONT LabelFont = nullptr;
  HWND MainWindow = nullptr;
  HWND LabelParent = nullptr;
  std::string ClassName;
  std::deque<int> Events;  // only the window's own thread touches it
};

WindowLayer& Layer() {
  static WindowLayer layer;
  return layer;
}

// Notifications worth recording as events; callers may ignore them.
bool IsRecordedNotification(UINT message) {
  switch (message) {
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_ERASEBKGND:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_TIMER:
    case WM_COMMAND:
      return true;
    default:
      return false;
  }
}

// noexcept: the system calls it, and on 64-bit Windows an exception unwinding through those
// frames may be swallowed, leaving the program running in an undefined state. A failure
// here (the queue cannot grow) ends the process instead.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  WindowLayer& layer = Layer();
  if (message == WM_CLOSE && window == layer.MainWindow) {
    // Queued instead of destroying: the window stays up until the caller shuts down.
    layer.Events.push_back(kCloseEvent);
    return 0;
  }
  if (window == layer.MainWindow && IsRecordedNotification(message)) {
    layer.Events.push_back(static_cast<int>(message));
  }
  return layer.Calls->DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

const WindowCalls& SystemWindowCalls() {
  static const WindowCalls calls = {
      ::GetModuleHandleA,  ::LoadIconA,        ::LoadCursorA,        ::GetStockObject,  ::InitCommonControlsEx,
      ::RegisterClassA,    ::UnregisterClassA, ::AdjustWindowRectEx, ::CreateWindowExA, ::ShowWindow,
      ::SetWindowLongPtrA, ::SendMessageA,     ::GetMessageA,        ::TranslateMessage, ::DispatchMessageA,
      ::DefWindowProcA,    ::DestroyWindow,
  };
  return calls;
}

void PrepareWindowLayer(const WindowCalls& calls) {
  WindowLayer& layer = Layer();
  layer.Calls = &calls;
  layer.Instance = calls.GetModuleHandleA(nullptr);
  // The program carries no icon resource, so this is null and the system's default shows.
  layer.ClassIcon = calls.LoadIconA(layer.Instance, MAKEINTRESOURCEA(kClassIconResource));
  layer.ClassCursor = calls.LoadCursorA(nullptr, IDC_ARROW);
  layer.LabelFont = static_cast<HFONT>(calls.GetStockObject(DEFAULT_GUI_FONT));
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = kCommonControlClasses;
  calls.InitCommonControlsEx(&controls);
}

WindowHandle OpenMainWindow(std::int64_t windowNumber, int x, int y, int clientWidth, int clientHeight,
                            const char* title, std::uint32_t style) {
  WindowLayer& layer = Layer();
  const WindowCalls& calls = *layer.Calls;
  layer.ClassName = "WindowClass_" + std::to_string(windowNumber);

  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = layer.Instance;
  windowClass.hIcon = layer.ClassIcon;
  windowClass.hCursor = layer.ClassCursor;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = layer.ClassName.c_str();
  // A failed registration shows up as a failed creation below.
  calls.RegisterClassA(&windowClass);

  RECT outer = {0, 0, clientWidth, clientHeight};
  calls.AdjustWindowRectEx(&outer, style, FALSE, 0);
  const HWND window = calls.CreateWindowExA(0, layer.ClassName.c_str(), title, style, x, y, outer.right - outer.left,
                                            outer.bottom - outer.top, nullptr, nullptr, layer.Instance, nullptr);
  if (window == nullptr) {
    calls.UnregisterClassA(layer.ClassName.c_str(), layer.Instance);
    layer.ClassName.clear();
    return nullptr;
  }
  layer.MainWindow = window;
  calls.ShowWindow(window, SW_SHOWNORMAL);
  layer.LabelParent = window;
  return window;
}

WindowHandle AddTextLabel(int labelNumber, int x, int y, int width, int height, const char* text) {
  WindowLayer& layer = Layer();
  const WindowCalls& calls = *layer.Calls;
  const HWND label = calls.CreateWindowExA(0, "Static", text != nullptr ? text : "", kLabelStyle, x, y, width,
                                           height, layer.LabelParent, nullptr, layer.Instance, nullptr);
  if (label == nullptr) return nullptr;
  calls.SetWindowLongPtrA(label, GWLP_ID, labelNumber);
  calls.SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(layer.LabelFont), TRUE);
  return label;
}

int WaitForEvent() {
  WindowLayer& layer = Layer();
  if (!layer.Events.empty()) {
    const int event = layer.Events.front();
    layer.Events.pop_front();
    return event;
  }
  const WindowCalls& calls = *layer.Calls;
  MSG message = {};
  calls.GetMessageA(&message, nullptr, 0, 0);
  calls.TranslateMessage(&message);
  calls.DispatchMessageA(&message);
  return static_cast<int>(message.message);
}

void CloseAllWindows() {
  WindowLayer& layer = Layer();
  if (layer.MainWindow != nullptr) layer.Calls->DestroyWindow(layer.MainWindow);
  if (!layer.ClassName.empty()) layer.Calls->UnregisterClassA(layer.ClassName.c_str(), layer.Instance);
  layer.MainWindow = nullptr;
  layer.LabelParent = nullptr;
  layer.ClassName.clear();
  layer.Events.clear();
}

void ReleaseWindowLayer() {
  WindowLayer& layer = Layer();
  // The font is a stock object and the cursor and icon are shared: none is destroyed.
  layer.LabelFont = nullptr;
  layer.ClassCursor = nullptr;
  layer.ClassIcon = nullptr;
  layer.Calls = nullptr;
}
