// Looks at the running osver window from outside, as another program on the same Wine
// desktop would: prints a line-based report of the window and its labels, then acts on it.
//   window_inspector [--within SECONDS] [--desktop NAME] report|sc-close|wm-close|minimize-restore|quit-then-close
// Lines starting with "window " or "label " are the stable report; "info " and "action "
// lines are for people. Exit code 1 with a message on stderr when something is wrong.
// --within is the caller's bound on the whole run: each wait ends at its own bound or at
// that one, whichever comes first, so that a slow run still ends with its own message
// before the caller gives up on it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kClassName = "WindowClass_0";
const char* const kTitle = "Windows version";
constexpr LONG kClientWidth = 450;
constexpr LONG kClientHeight = 60;
constexpr std::size_t kLabelCount = 4;
// Generous bounds: four copies of the whole suite may share the machine. Each wait ends as
// soon as the state it waits for is there. Added up, a run may wait 60 s for the desktop,
// 120 s for the window, 30 s for the paint and then, after sc-close or wm-close, 60 s (the
// window gone, the process ended); after quit-then-close 120 s; after minimize-restore
// 180 s. The caller's --within cuts that down to what it allows.
constexpr DWORD kWaitForDesktopMs = 60000;
// The window comes only once the program's Wine session is up and the program has asked the
// system what it is: on a machine that busy, that has taken more than a minute.
constexpr DWORD kWaitForWindowMs = 120000;
constexpr DWORD kWaitForStateMs = 30000;
// Shared by all labels: the program paints them together.
constexpr DWORD kWaitForPaintMs = 30000;
constexpr DWORD kPollMs = 50;

struct Label {
  HWND Handle;
  LONG_PTR Id;
};

[[noreturn]] void Fail(const char* format, ...) {
  std::fflush(stdout);
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("window_inspector: error: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  std::exit(1);
}

std::string TextOf(HWND window) {
  std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  const int length = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof(name));
  return name;
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The caller's bound: none unless --within names one.
bool g_withinGiven = false;
DWORD g_withinStart = 0;
DWORD g_withinMs = 0;

// A wait's own bound, cut to what is left of the caller's.
DWORD Bound(DWORD ownMs) {
  if (!g_withinGiven) return ownMs;
  const DWORD used = GetTickCount() - g_withinStart;
  return std::min(ownMs, used < g_withinMs ? g_withinMs - used : 0);
}

// Asks `done` at least once, and again until it holds or `boundMs` have passed.
template <typename Condition>
bool WaitUntil(DWORD boundMs, Condition done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > boundMs) return false;
    Sleep(kPollMs);
  }
  return true;
}

DWORD MsSince(DWORD start) { return GetTickCount() - start; }

// ---- finding the window ----

struct MainWindows {
  HWND Last = nullptr;
  int Count = 0;
};

BOOL CALLBACK CountMainWindow(HWND window, LPARAM context) {
  auto& found = *reinterpret_cast<MainWindows*>(context);
  if (ClassOf(window) == kClassName && TextOf(window) == kTitle) {
    found.Last = window;
    ++found.Count;
  }
  return TRUE;
}

BOOL CALLBACK CollectLabel(HWND child, LPARAM context) {
  reinterpret_cast<std::vector<Label>*>(context)->push_back({child, GetWindowLongPtrA(child, GWLP_ID)});
  return TRUE;
}

std::vector<Label> LabelsOf(HWND window) {
  std::vector<Label> labels;
  EnumChildWindows(window, CollectLabel, reinterpret_cast<LPARAM>(&labels));
  std::stable_sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.Id < b.Id; });
  return labels;
}

// A label gets its identifier only after it has been created.
bool NumberedInOrder(const std::vector<Label>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].Id != static_cast<LONG_PTR>(i)) return false;
  }
  return labels.size() == kLabelCount;
}

std::string IdsOf(const std::vector<Label>& labels) {
  std::string ids;
  for (const Label& label : labels) ids += (ids.empty() ? "" : ",") + std::to_string(label.Id);
  return ids;
}

// The value labels appear only once the program has identified the system. Two such
// windows would mean another run shares this desktop, and the report would mix them up.
// Labels numbered otherwise than 0 to 3 are left for the report to show.
HWND WaitForCompleteWindow() {
  MainWindows found;
  std::vector<Label> labels;
  const DWORD bound = Bound(kWaitForWindowMs);
  const bool complete = WaitUntil(bound, [&] {
    found = MainWindows();
    EnumWindows(CountMainWindow, reinterpret_cast<LPARAM>(&found));
    labels = found.Count == 1 ? LabelsOf(found.Last) : std::vector<Label>();
    return found.Count > 1 || NumberedInOrder(labels);
  });
  if (found.Count > 1) Fail("%d windows \"%s\" of class %s on this desktop", found.Count, kTitle, kClassName);
  if (!complete && found.Count == 0) {
    Fail("no window \"%s\" of class %s within %lu ms", kTitle, kClassName, bound);
  }
  if (!complete && labels.size() < kLabelCount) {
    Fail("the window has %u of its %u labels after %lu ms", static_cast<unsigned>(labels.size()),
         static_cast<unsigned>(kLabelCount), bound);
  }
  if (!complete) {
    std::printf("info the labels are numbered %s after %lu ms, expected 0 to %u\n", IdsOf(labels).c_str(), bound,
                static_cast<unsigned>(kLabelCount - 1));
  }
  return found.Last;
}

// ---- pixels, to see the label font ----
//
// Wine does not pass WM_GETFONT to a window of another process (SendMessage fails), so
// the font is judged by its glyphs: the label on screen is compared with the same label
// drawn here once with DEFAULT_GUI_FONT and once with the font a label has by default.

using Pixels = std::vector<std::uint32_t>;

// A top-down 32-bit DIB selected into a memory DC, handed to `draw` and read back.
template <typename Draw>
Pixels DrawPixels(LONG width, LONG height, Draw draw) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  Pixels pixels;
  const HDC screen = GetDC(nullptr);
  const HDC canvas = CreateCompatibleDC(screen);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(canvas, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (canvas != nullptr && bitmap != nullptr) {
    const HGDIOBJ previous = SelectObject(canvas, bitmap);
    draw(canvas, screen);
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    pixels.assign(first, first + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    SelectObject(canvas, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (canvas != nullptr) DeleteDC(canvas);
  ReleaseDC(nullptr, screen);
  return pixels;
}

Pixels ScreenPixels(const RECT& area) {
  return DrawPixels(area.right - area.left, area.bottom - area.top, [&area](HDC canvas, HDC screen) {
    BitBlt(canvas, 0, 0, area.right - area.left, area.bottom - area.top, screen, area.left, area.top, SRCCOPY);
  });
}

// A hidden parent with the program's class brush and default colour handling.
HWND OpenReferenceParent() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = "osver_inspector_reference";
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 600, 100, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

// The label as it would look with `font` (none: the label's own default), cut to `visible`.
Pixels ReferencePixels(HWND parent, HWND label, HFONT font, SIZE visible) {
  RECT rect = {};
  GetClientRect(label, &rect);
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(label, GWL_STYLE));
  const HWND copy = CreateWindowExA(0, "Static", TextOf(label).c_str(), style, 0, 0, rect.right, rect.bottom, parent,
                                    nullptr, GetModuleHandleA(nullptr), nullptr);
  if (copy == nullptr) Fail("could not create a reference label (error %lu)", GetLastError());
  if (font != nullptr) SendMessageA(copy, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  Pixels pixels = DrawPixels(visible.cx, visible.cy, [copy](HDC canvas, HDC) {
    SendMessageA(copy, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas), PRF_CLIENT | PRF_ERASEBKGND);
  });
  DestroyWindow(copy);
  return pixels;
}

std::size_t CountDifferent(const Pixels& a, const Pixels& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) ++count;
  }
  return count;
}

// "unseen" when the text draws alike in both fonts (an empty label shows no font). Waits,
// until kWaitForPaintMs after `paintStart`, for the label to show as drawn with DEFAULT_GUI_FONT.
const char* LabelFont(HWND window, HWND label, HWND referenceParent, LONG_PTR id, DWORD paintStart) {
  RECT visible = {};
  GetWindowRect(label, &visible);
  RECT client = {};
  GetClientRect(window, &client);
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  // The value labels reach past the client area; only what shows can be compared.
  IntersectRect(&visible, &visible, &client);
  const SIZE size = {visible.right - visible.left, visible.bottom - visible.top};
  if (size.cx <= 0 || size.cy <= 0) return "unseen";

  const Pixels guiFont =
      ReferencePixels(referenceParent, label, static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), size);
  const Pixels defaultFont = ReferencePixels(referenceParent, label, nullptr, size);
  if (guiFont == defaultFont) return "unseen";
  // The program may not have painted yet, or its pixels may not have reached the screen.
  const DWORD elapsed = MsSince(paintStart);
  Pixels shown;
  const bool same = WaitUntil(Bound(elapsed < kWaitForPaintMs ? kWaitForPaintMs - elapsed : 0), [&] {
    shown = ScreenPixels(visible);
    return shown == guiFont;
  });
  if (same) return "DEFAULT_GUI_FONT";
  std::printf("info label %lld still differs from its DEFAULT_GUI_FONT drawing in %u of %u pixels %lu ms after "
              "the labels were found (from the label's default font: %u)\n",
              static_cast<long long>(id), static_cast<unsigned>(CountDifferent(shown, guiFont)),
              static_cast<unsigned>(guiFont.size()), MsSince(paintStart),
              static_cast<unsigned>(CountDifferent(shown, defaultFont)));
  return shown == defaultFont ? "label-default" : "other";
}

// ---- the report ----

SIZE ClientSize(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

void ReportWindow(HWND window) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE));
  RECT outer = {};
  GetWindowRect(window, &outer);
  const SIZE client = ClientSize(window);

  std::printf("window class=[%s] title=[%s]\n", ClassOf(window).c_str(), TextOf(window).c_str());
  std::printf("window outer-top-left=%ld,%ld\n", outer.left, outer.top);
  std::printf("window client-size=%ldx%ld\n", client.cx, client.cy);
  std::printf("window visible=%s minimized=%s maximized=%s\n", YesNo(IsWindowVisible(window) != FALSE),
              YesNo(IsIconic(window) != FALSE), YesNo(IsZoomed(window) != FALSE));
  std::printf("window caption=%s sysmenu=%s minimizebox=%s thickframe=%s maximizebox=%s\n",
              YesNo((style & WS_CAPTION) == WS_CAPTION), YesNo((style & WS_SYSMENU) != 0),
              YesNo((style & WS_MINIMIZEBOX) != 0), YesNo((style & WS_THICKFRAME) != 0),
              YesNo((style & WS_MAXIMIZEBOX) != 0));
  // The system adds WS_EX_WINDOWEDGE to a captioned top-level window by itself.
  std::printf("window exstyle-besides-windowedge=0x%08lX\n", exStyle & ~static_cast<DWORD>(WS_EX_WINDOWEDGE));
  std::printf("info outer=%ld,%ld,%ld,%ld style=0x%08lX exstyle=0x%08lX\n", outer.left, outer.top, outer.right,
              outer.bottom, style, exStyle);
}

void ReportLabels(HWND window) {
  const DWORD paintStart = GetTickCount();
  const HWND referenceParent = OpenReferenceParent();
  if (referenceParent == nullptr) Fail("could not create the reference window (error %lu)", GetLastError());
  for (const Label& label : LabelsOf(window)) {
    RECT rect = {};
    GetWindowRect(label.Handle, &rect);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&rect), 2);
    const auto id = static_cast<long long>(label.Id);
    std::printf("label %lld class=[%s] id=%lld style=0x%08lX exstyle=0x%08lX rect=%ld,%ld,%ld,%ld\n", id,
                ClassOf(label.Handle).c_str(), id, static_cast<DWORD>(GetWindowLongPtrA(label.Handle, GWL_STYLE)),
                static_cast<DWORD>(GetWindowLongPtrA(label.Handle, GWL_EXSTYLE)), rect.left, rect.top,
                rect.right - rect.left, rect.bottom - rect.top);
    // Brackets keep trailing blanks visible.
    std::printf("label %lld text=[%s]\n", id, TextOf(label.Handle).c_str());
    std::printf("label %lld font=%s\n", id, LabelFont(window, label.Handle, referenceParent, label.Id, paintStart));
  }
  DestroyWindow(referenceParent);
}

// ---- the actions ----

void Post(HWND window, UINT message, WPARAM wParam, const char* what) {
  if (!PostMessageA(window, message, wParam, 0)) Fail("could not post %s (error %lu)", what, GetLastError());
  std::printf("action posted %s\n", what);
}

// Read only after the window has handled `after` (sent, not posted): a check that it did
// not change, not a wait for a change.
void ExpectClientSize(HWND window, const char* after) {
  const SIZE client = ClientSize(window);
  if (client.cx != kClientWidth || client.cy != kClientHeight) {
    Fail("client area %ldx%ld after %s, expected %ldx%ld", client.cx, client.cy, after, kClientWidth, kClientHeight);
  }
  std::printf("action client-size=%ldx%ld after %s\n", client.cx, client.cy, after);
}

// `gone` names what the window must not have gone away on.
void WaitForMinimized(HWND window, const char* request, const char* gone) {
  const DWORD bound = Bound(kWaitForStateMs);
  const bool minimized = WaitUntil(bound, [window] { return !IsWindow(window) || IsIconic(window); });
  if (!IsWindow(window)) Fail("the window went away after %s", gone);
  if (!minimized) Fail("the window is still not minimized %lu ms after %s", bound, request);
  std::printf("action minimized after %s, window still there\n", request);
}

// Wine clears the minimized state before it gives the window its size back, so "not
// iconic" alone may still show an empty client area: the wait is for the size itself.
void WaitForRestored(HWND window, const char* request) {
  SIZE client = {};
  bool iconic = false;
  const DWORD bound = Bound(kWaitForStateMs);
  const bool restored = WaitUntil(bound, [&] {
    if (!IsWindow(window)) return true;
    iconic = IsIconic(window) != FALSE;
    client = ClientSize(window);
    return !iconic && client.cx == kClientWidth && client.cy == kClientHeight;
  });
  if (!IsWindow(window)) Fail("the window went away after %s", request);
  if (!restored) {
    Fail("client area still %ldx%ld (%s) %lu ms after %s, expected %ldx%ld", client.cx, client.cy,
         iconic ? "minimized" : "not minimized", bound, request, kClientWidth, kClientHeight);
  }
  std::printf("action client-size=%ldx%ld after %s\n", client.cx, client.cy, request);
}

// A close request must remove the window and end the process.
void ExpectEnded(HWND window, HANDLE process, const char* request) {
  const DWORD goneBound = Bound(kWaitForStateMs);
  if (!WaitUntil(goneBound, [window] { return !IsWindow(window); })) {
    Fail("the window is still there %lu ms after %s", goneBound, request);
  }
  std::printf("action window gone after %s\n", request);
  const DWORD endBound = Bound(kWaitForStateMs);
  if (WaitForSingleObject(process, endBound) != WAIT_OBJECT_0) {
    Fail("the program still runs %lu ms after its window went away on %s", endBound, request);
  }
  // scripts/run reports this code as the program's: an unread one must not pass for 0.
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, &exitCode)) {
    Fail("cannot read the program's exit code after %s (error %lu)", request, GetLastError());
  }
  std::printf("action program exit-code=%lu\n", exitCode);
}

void MinimizeRestore(HWND window) {
  Post(window, WM_SYSCOMMAND, SC_MINIMIZE, "WM_SYSCOMMAND SC_MINIMIZE");
  WaitForMinimized(window, "SC_MINIMIZE", "SC_MINIMIZE");
  Post(window, WM_SYSCOMMAND, SC_RESTORE, "WM_SYSCOMMAND SC_RESTORE");
  WaitForRestored(window, "SC_RESTORE");

  // The maximize request a user can make here: with no maximize box and the menu entry
  // greyed, only a double click on the caption is left. A bare SC_MAXIMIZE would prove
  // nothing: DefWindowProc maximizes on it whatever the style. Sent, so it is handled on
  // return, and whatever it would change has changed by then.
  RECT outer = {};
  GetWindowRect(window, &outer);
  const int captionY = outer.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  const LPARAM onCaption = MAKELPARAM(outer.left + 40, captionY);
  DWORD_PTR hit = 0;
  DWORD_PTR ignored = 0;
  if (SendMessageTimeoutA(window, WM_NCHITTEST, 0, onCaption, SMTO_ABORTIFHUNG, Bound(kWaitForStateMs), &hit) == 0 ||
      hit != HTCAPTION) {
    Fail("the point chosen on the caption is not on the caption (hit test %lld)", static_cast<long long>(hit));
  }
  const DWORD answerBound = Bound(kWaitForStateMs);
  if (SendMessageTimeoutA(window, WM_NCLBUTTONDBLCLK, HTCAPTION, onCaption, SMTO_ABORTIFHUNG, answerBound,
                          &ignored) == 0) {
    Fail("the window did not answer a double click on its caption within %lu ms", answerBound);
  }
  std::printf("action double-clicked the caption\n");
  if (IsZoomed(window)) Fail("the window is maximized after a double click on its caption");
  ExpectClientSize(window, "a double click on the caption");
}

// Only the close event ends the program's loop: a quit message leaves it waiting. The
// minimize request queued behind the quit message shows that the loop read on past it.
void QuitThenMinimizeRestore(HWND window) {
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (!PostThreadMessageA(thread, WM_QUIT, 0, 0)) {
    Fail("could not post WM_QUIT to the program's thread (error %lu)", GetLastError());
  }
  std::printf("action posted WM_QUIT to the window's thread\n");
  Post(window, WM_SYSCOMMAND, SC_MINIMIZE, "WM_SYSCOMMAND SC_MINIMIZE");
  WaitForMinimized(window, "SC_MINIMIZE", "WM_QUIT");
  Post(window, WM_SYSCOMMAND, SC_RESTORE, "WM_SYSCOMMAND SC_RESTORE");
  WaitForRestored(window, "SC_RESTORE");
}

}  // namespace

int main(int argc, char** argv) {
  // Wine hands the output to a Unix pipe: no CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* const usage =
      "usage: window_inspector [--within SECONDS] [--desktop NAME] "
      "report|sc-close|wm-close|minimize-restore|quit-then-close";
  if (arguments.size() >= 3 && arguments[0] == "--within") {
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(arguments[1].c_str(), &end, 10);
    if (arguments[1].empty() || *end != '\0' || seconds == 0 || seconds > 3600) Fail("%s", usage);
    g_withinGiven = true;
    g_withinStart = GetTickCount();
    g_withinMs = static_cast<DWORD>(seconds * 1000);
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.size() == 3 && arguments[0] == "--desktop") {
    // A window on a desktop of its own (wine explorer /desktop=NAME) is seen only from
    // there, and the desktop exists only once explorer is up.
    const char* name = arguments[1].c_str();
    HDESK desktop = nullptr;
    const DWORD bound = Bound(kWaitForDesktopMs);
    WaitUntil(bound, [&] { return (desktop = OpenDesktopA(name, 0, FALSE, GENERIC_ALL)) != nullptr; });
    if (desktop == nullptr) Fail("no desktop %s within %lu ms", name, bound);
    if (!SetThreadDesktop(desktop)) Fail("cannot join the desktop %s (error %lu)", name, GetLastError());
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  const std::string action = arguments.size() == 1 ? arguments[0] : "";
  if (action != "report" && action != "sc-close" && action != "wm-close" && action != "minimize-restore" &&
      action != "quit-then-close") {
    Fail("%s", usage);
  }

  const HWND window = WaitForCompleteWindow();
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) Fail("cannot open the program's process (error %lu)", GetLastError());

  ReportWindow(window);
  ReportLabels(window);

  if (action == "sc-close") {
    // The close button and the system menu's Close arrive as this command.
    Post(window, WM_SYSCOMMAND, SC_CLOSE, "WM_SYSCOMMAND SC_CLOSE");
    ExpectEnded(window, process, "SC_CLOSE");
  } else if (action == "wm-close") {
    Post(window, WM_CLOSE, 0, "WM_CLOSE");
    ExpectEnded(window, process, "WM_CLOSE");
  } else if (action == "minimize-restore") {
    MinimizeRestore(window);
    Post(window, WM_CLOSE, 0, "WM_CLOSE");
    ExpectEnded(window, process, "WM_CLOSE");
  } else if (action == "quit-then-close") {
    QuitThenMinimizeRestore(window);
    Post(window, WM_CLOSE, 0, "WM_CLOSE");
    ExpectEnded(window, process, "WM_CLOSE");
  }
  CloseHandle(process);
  std::fflush(stdout);
  return 0;
}
