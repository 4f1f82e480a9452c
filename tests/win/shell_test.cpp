// The shell from start-up to shut-down with the window layer's Win32 calls stubbed: no
// real window is made, messages come from a script, creation fails on demand, and every
// call lands in one journal with the identification, so its order shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/shell.h"
#include "osid/capabilities.h"
#include "platform/window_calls.h"
#include "platform/window_layer.h"
#include "tests/win/program_operator_new.h"

namespace {

template <typename Handle>
Handle Fake(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

// What the stubs hand out; none is a real module, object or window.
const HINSTANCE kInstance = Fake<HINSTANCE>(0x7100);
const HICON kIcon = Fake<HICON>(0x7200);
const HCURSOR kCursor = Fake<HCURSOR>(0x7300);
const HGDIOBJ kFont = Fake<HGDIOBJ>(0x7400);
const HWND kMainWindow = Fake<HWND>(0x7500);
constexpr std::uintptr_t kFirstLabel = 0x7600;
const HBRUSH kStaticBrush = Fake<HBRUSH>(0x7700);  // the default colours' brush
constexpr LRESULT kErased = 1;

const char* const kVersionLine = "Windows 7 Ultimate Edition x64 6.1.7601 Service Pack 1";
constexpr std::uint16_t kSuiteMask = 0x0110;  // TERMINAL, SINGLE USER

// A message the script delivers to the main window.
struct Posted {
  UINT Message;
  WPARAM WParam;
};

struct Stage {
  bool RegistrationFails = false;
  std::string FailingWindowText;  // CreateWindowExA fails for the window of this text, if any
  std::vector<Posted> Messages;
  bool QuietDefaultHandling = false;  // DefWindowProcA notes nothing, so it allocates nothing
};

Stage g_stage;
std::vector<std::string> g_journal;
std::size_t g_delivered = 0;
std::string g_registeredClass;
WNDPROC g_windowProc = nullptr;
std::map<HWND, std::string> g_windowNames;

void Note(const std::string& line) { g_journal.push_back(line); }

std::string Hex(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string NameOf(const void* handle) {
  if (handle == nullptr) return "none";
  if (handle == kInstance) return "instance";
  if (handle == kIcon) return "icon";
  if (handle == kCursor) return "cursor";
  if (handle == kFont) return "font";
  const auto window = g_windowNames.find(static_cast<HWND>(const_cast<void*>(handle)));
  if (window != g_windowNames.end()) return window->second;
  return Hex(reinterpret_cast<std::uintptr_t>(handle));
}

std::string ResourceName(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<std::uintptr_t>(name));
  return std::string("[") + name + "]";
}

std::string MessageName(UINT message) {
  switch (message) {
    case WM_CLOSE:
      return "WM_CLOSE";
    case WM_SETFONT:
      return "WM_SETFONT";
    case WM_SYSCOMMAND:
      return "WM_SYSCOMMAND";
    case WM_TIMER:
      return "WM_TIMER";
    case WM_QUIT:
      return "WM_QUIT";
    case WM_PAINT:
      return "WM_PAINT";
    case WM_ERASEBKGND:
      return "WM_ERASEBKGND";
    case WM_CTLCOLORSTATIC:
      return "WM_CTLCOLORSTATIC";
    case WM_MOUSEMOVE:
      return "WM_MOUSEMOVE";
    case WM_KEYDOWN:
      return "WM_KEYDOWN";
    case WM_ACTIVATE:
      return "WM_ACTIVATE";
    default:
      return Hex(message);
  }
}

HMODULE WINAPI StubGetModuleHandleA(LPCSTR name) {
  Note("GetModuleHandleA " + (name != nullptr ? ResourceName(name) : "none"));
  return kInstance;
}

HICON WINAPI StubLoadIconA(HINSTANCE instance, LPCSTR name) {
  Note("LoadIconA " + NameOf(instance) + " " + ResourceName(name));
  return kIcon;
}

HCURSOR WINAPI StubLoadCursorA(HINSTANCE instance, LPCSTR name) {
  Note("LoadCursorA " + NameOf(instance) + " " + ResourceName(name));
  return kCursor;
}

HGDIOBJ WINAPI StubGetStockObject(int object) {
  Note("GetStockObject " + std::to_string(object));
  return kFont;
}

BOOL WINAPI StubInitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
  Note("InitCommonControlsEx size=" + std::to_string(controls->dwSize) + " classes=" + Hex(controls->dwICC));
  return TRUE;
}

ATOM WINAPI StubRegisterClassA(const WNDCLASSA* windowClass) {
  g_windowProc = windowClass->lpfnWndProc;
  const bool registered = !g_stage.RegistrationFails;
  Note(std::string("RegisterClassA [") + windowClass->lpszClassName + "] style=" + Hex(windowClass->style) +
       " proc=" + (windowClass->lpfnWndProc != nullptr ? "set" : "none") + " extra=" +
       std::to_string(windowClass->cbClsExtra) + "," + std::to_string(windowClass->cbWndExtra) +
       " instance=" + NameOf(windowClass->hInstance) + " icon=" + NameOf(windowClass->hIcon) +
       " cursor=" + NameOf(windowClass->hCursor) +
       " brush=" + Hex(reinterpret_cast<std::uintptr_t>(windowClass->hbrBackground)) +
       " menu=" + (windowClass->lpszMenuName != nullptr ? windowClass->lpszMenuName : "none") +
       (registered ? " -> atom" : " -> 0"));
  if (!registered) return 0;
  g_registeredClass = windowClass->lpszClassName;
  return 0xC001;
}

BOOL WINAPI StubUnregisterClassA(LPCSTR className, HINSTANCE instance) {
  const bool known = !g_registeredClass.empty() && g_registeredClass == className && instance == kInstance;
  Note(std::string("UnregisterClassA [") + className + "] " + NameOf(instance) + (known ? " -> 1" : " -> 0"));
  if (known) g_registeredClass.clear();
  return known ? TRUE : FALSE;
}

// The frame the stub adds around the client area: 3 pixels, 26 above for the caption.
BOOL WINAPI StubAdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  Note("AdjustWindowRectEx " + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
       std::to_string(rect->right) + "," + std::to_string(rect->bottom) + " style=" + Hex(style) +
       " menu=" + std::to_string(menu) + " exstyle=" + Hex(exStyle));
  rect->left -= 3;
  rect->top -= 26;
  rect->right += 3;
  rect->bottom += 3;
  return TRUE;
}

HWND WINAPI StubCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param) {
  const std::string name = windowName != nullptr ? windowName : "(null)";
  const bool isLabel = std::string(className) == "Static";
  const bool classKnown = isLabel || (!g_registeredClass.empty() && g_registeredClass == className);
  HWND window = nullptr;
  if (classKnown && (g_stage.FailingWindowText.empty() || name != g_stage.FailingWindowText)) {
    window = isLabel ? Fake<HWND>(kFirstLabel + g_windowNames.size()) : kMainWindow;
    g_windowNames[window] = isLabel ? "[" + name + "]" : "main";
  }
  Note("CreateWindowExA exstyle=" + Hex(exStyle) + " [" + className + "] [" + name + "] style=" + Hex(style) +
       " at=" + std::to_string(x) + "," + std::to_string(y) + " size=" + std::to_string(width) + "x" +
       std::to_string(height) + " parent=" + NameOf(parent) + " menu=" + NameOf(menu) +
       " instance=" + NameOf(instance) + " param=" + NameOf(param) +
       " -> " + (window == nullptr ? "null" : isLabel ? "label" : "main"));
  return window;
}

// Showing a hidden window activates it, and the system tells the window at once.
BOOL WINAPI StubShowWindow(HWND window, int command) {
  Note("ShowWindow " + NameOf(window) + " " + std::to_string(command));
  g_windowProc(window, WM_ACTIVATE, WA_ACTIVE, 0);
  return FALSE;
}

LONG_PTR WINAPI StubSetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Note("SetWindowLongPtrA " + NameOf(window) + " " + (index == GWLP_ID ? "GWLP_ID" : std::to_string(index)) + " " +
       std::to_string(value));
  return 0;
}

LRESULT WINAPI StubSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Note("SendMessageA " + NameOf(window) + " " + MessageName(message) + " " +
       NameOf(reinterpret_cast<void*>(wParam)) + " " + std::to_string(lParam));
  return 0;
}

// Past the script the stub posts WM_CLOSE, so a shell that missed the close it was given
// still ends; the extra call shows in the journal. As the system's, it returns 0 for
// WM_QUIT, which is a thread message with no window.
BOOL WINAPI StubGetMessageA(LPMSG message, HWND window, UINT first, UINT last) {
  const bool scripted = g_delivered < g_stage.Messages.size();
  const Posted posted = scripted ? g_stage.Messages[g_delivered] : Posted{WM_CLOSE, 0};
  ++g_delivered;
  if (g_delivered > g_stage.Messages.size() + 10) {
    std::fprintf(stderr, "the shell does not end its loop on WM_CLOSE\n");
    std::fflush(stderr);
    ::ExitProcess(3);
  }
  Note("GetMessageA " + NameOf(window) + " " + std::to_string(first) + "," + std::to_string(last) + " -> " +
       MessageName(posted.Message) + (scripted ? "" : " (past the script)"));
  *message = MSG{};
  message->hwnd = posted.Message == WM_QUIT ? nullptr : kMainWindow;
  message->message = posted.Message;
  message->wParam = posted.WParam;
  return posted.Message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI StubTranslateMessage(const MSG* message) {
  Note("TranslateMessage " + MessageName(message->message));
  return FALSE;
}

// A message without a window reaches no window procedure.
LRESULT WINAPI StubDispatchMessageA(const MSG* message) {
  Note("DispatchMessageA " + NameOf(message->hwnd) + " " + MessageName(message->message));
  if (message->hwnd == nullptr) return 0;
  return g_windowProc(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WINAPI StubDestroyWindow(HWND window) {
  Note("DestroyWindow " + NameOf(window));
  return TRUE;
}

// What the system's default handling does with the messages that matter here.
LRESULT WINAPI StubDefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  if (g_stage.QuietDefaultHandling) return 0;
  Note("DefWindowProcA " + NameOf(window) + " " + MessageName(message));
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return g_windowProc(window, WM_CLOSE, 0, 0);
  if (message == WM_CLOSE) StubDestroyWindow(window);
  if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(kStaticBrush);
  if (message == WM_ERASEBKGND) return kErased;
  return 0;
}

const WindowCalls kStubCalls = {
    StubGetModuleHandleA, StubLoadIconA,         StubLoadCursorA,       StubGetStockObject, StubInitCommonControlsEx,
    StubRegisterClassA,   StubUnregisterClassA,  StubAdjustWindowRectEx, StubCreateWindowExA, StubShowWindow,
    StubSetWindowLongPtrA, StubSendMessageA,     StubGetMessageA,       StubTranslateMessage, StubDispatchMessageA,
    StubDefWindowProcA,   StubDestroyWindow,
};

std::string StubIdentifyOs() {
  Note("IdentifyOs");
  BuildCapabilitiesLine(kSuiteMask);
  return kVersionLine;
}

void StartStage(const Stage& stage) {
  g_stage = stage;
  g_journal.clear();
  g_delivered = 0;
  g_registeredClass.clear();
  g_windowProc = nullptr;
  g_windowNames.clear();
  BuildCapabilitiesLine(0);  // no line until identification writes one
}

// --- the journal in pieces -----------------------------------------------------------------

using Lines = std::vector<std::string>;

Lines Join(const std::vector<Lines>& pieces) {
  Lines all;
  for (const Lines& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

const Lines kPrepare = {
    "GetModuleHandleA none",
    "LoadIconA instance 1",
    "LoadCursorA none 32512",
    "GetStockObject 17",
    "InitCommonControlsEx size=8 classes=0xB48",
};

Lines Register(bool succeeds) {
  return {std::string("RegisterClassA [WindowClass_0] style=0x8 proc=set extra=0,0 instance=instance icon=icon "
                      "cursor=cursor brush=0x10 menu=none -> ") +
          (succeeds ? "atom" : "0")};
}

Lines CreateMain(bool succeeds) {
  return {"AdjustWindowRectEx 0,0,450,60 style=0xCA0000 menu=0 exstyle=0x0",
          std::string("CreateWindowExA exstyle=0x0 [WindowClass_0] [Windows version] style=0xCA0000 at=100,200 "
                      "size=456x89 parent=none menu=none instance=instance param=none -> ") +
              (succeeds ? "main" : "null")};
}

const Lines kShown = {"ShowWindow main 1", "DefWindowProcA main WM_ACTIVATE"};

Lines Label(int number, int x, int y, int width, int height, const std::string& text, bool succeeds = true) {
  const std::string create = "CreateWindowExA exstyle=0x0 [Static] [" + text + "] style=0x50020000 at=" +
                             std::to_string(x) + "," + std::to_string(y) + " size=" + std::to_string(width) +
                             "x" + std::to_string(height) + " parent=main menu=none instance=instance param=none";
  if (!succeeds) return {create + " -> null"};
  return {create + " -> label", "SetWindowLongPtrA [" + text + "] GWLP_ID " + std::to_string(number),
          "SendMessageA [" + text + "] WM_SETFONT font 1"};
}

const Lines kCaptions = Join({Label(0, 10, 10, 60, 20, "OS version : "), Label(1, 10, 30, 60, 20, "Capabilities : ")});
const Lines kIdentified = Join({{"IdentifyOs"}, Label(2, 75, 10, 430, 20, kVersionLine),
                                Label(3, 75, 30, 430, 20, "TERMINAL, SINGLE USER")});
const Lines kOpened = Join({kPrepare, Register(true), CreateMain(true), kShown});

Lines Delivered(const std::string& message, const std::string& window = "main") {
  return {"GetMessageA none 0,0 -> " + message, "TranslateMessage " + message,
          "DispatchMessageA " + window + " " + message};
}

const Lines kClosed = {"DestroyWindow main", "UnregisterClassA [WindowClass_0] instance -> 1"};

// --- the rows ------------------------------------------------------------------------------

struct ShellCase {
  const char* Name;
  Stage Setting;
  Lines Journal;
};

void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.Name; }

std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class ShellRun : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellRun, CallsInOrderAndExitsWithZero) {
  const ShellCase& c = GetParam();
  StartStage(c.Setting);
  EXPECT_EQ(RunShell(kStubCalls, StubIdentifyOs), 0u);
  EXPECT_EQ(Text(g_journal), Text(c.Journal));
  EXPECT_EQ(g_registeredClass, "") << "the class stays registered";
}

// Rows share the window layer, as runs of one process would: a row that leaves an event
// queued is followed by one that would end at once on it.
INSTANTIATE_TEST_SUITE_P(
    Stages, ShellRun,
    testing::Values(
        // No labels, no identification, no loop: the class goes again and that is all.
        ShellCase{"MainWindowCreationFails",
                  {false, "Windows version", {}},
                  Join({kPrepare, Register(true), CreateMain(false),
                        {"UnregisterClassA [WindowClass_0] instance -> 1"}})},
        ShellCase{"ClassRegistrationFails",
                  {true, "", {}},
                  Join({kPrepare, Register(false), CreateMain(false),
                        {"UnregisterClassA [WindowClass_0] instance -> 0"}})},
        // The queued WM_CLOSE ends the loop as its own number; the event the window
        // procedure queued for it is dropped at shut-down.
        ShellCase{"ClosePosted", {false, "", {{WM_CLOSE, 0}}},
                  Join({kOpened, kCaptions, kIdentified, Delivered("WM_CLOSE"), kClosed})},
        // The system menu's Close comes back as WM_CLOSE through the default handling; a
        // timer before it is ignored.
        ShellCase{"ClosedFromSystemMenu",
                  {false, "", {{WM_TIMER, 1}, {WM_SYSCOMMAND, SC_CLOSE}}},
                  Join({kOpened, kCaptions, kIdentified, Delivered("WM_TIMER"), {"DefWindowProcA main WM_TIMER"},
                        Delivered("WM_SYSCOMMAND"), {"DefWindowProcA main WM_SYSCOMMAND"}, kClosed})},
        // WM_QUIT makes GetMessageA return 0, and still only the close ends the loop; the
        // erasing's recorded event is returned next, from the queue, without a message.
        // WM_PAINT (15) and WM_QUIT (18) lie just below and above the close's 16.
        ShellCase{"QuitEraseAndPaintBeforeClose",
                  {false, "", {{WM_QUIT, 0}, {WM_ERASEBKGND, 0}, {WM_PAINT, 0}, {WM_QUIT, 0}, {WM_CLOSE, 0}}},
                  Join({kOpened, kCaptions, kIdentified, Delivered("WM_QUIT", "none"), Delivered("WM_ERASEBKGND"),
                        {"DefWindowProcA main WM_ERASEBKGND"}, Delivered("WM_PAINT"),
                        {"DefWindowProcA main WM_PAINT"}, Delivered("WM_QUIT", "none"), Delivered("WM_CLOSE"),
                        kClosed})},
        ShellCase{"LabelCreationFails",
                  {false, "Capabilities : ", {{WM_CLOSE, 0}}},
                  Join({kOpened, Label(0, 10, 10, 60, 20, "OS version : "),
                        Label(1, 10, 30, 60, 20, "Capabilities : ", false), kIdentified, Delivered("WM_CLOSE"),
                        kClosed})}),
    [](const testing::TestParamInfo<ShellCase>& row) { return std::string(row.param.Name); });

// --- the window layer's events ----------------------------------------------------------------

// The main window open through the stubs with an empty journal, shut down again after.
class WindowLayerEvents : public testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    CloseAllWindows();
    ReleaseWindowLayer();
  }

  static void Open() {
    StartStage({});
    PrepareWindowLayer(kStubCalls);
    ASSERT_EQ(OpenMainWindow(0, 100, 200, 450, 60, "Windows version", 0xCA0000), kMainWindow);
    // The activation while showing reached the main window, so it is the first event.
    g_journal.clear();
    EXPECT_NE(WaitForEvent(), kCloseEvent);
    EXPECT_EQ(Text(g_journal), "") << "the activation while showing was not queued";
    g_journal.clear();
  }

  static LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return g_windowProc(kMainWindow, message, wParam, lParam);
  }

  // With nothing queued the wait asks GetMessageA and returns the message it got.
  static void ExpectNothingQueued() {
    g_stage.Messages = {{WM_PAINT, 0}};
    g_delivered = 0;
    g_journal.clear();
    EXPECT_EQ(WaitForEvent(), WM_PAINT) << "an event was still queued";
    EXPECT_EQ(Text(g_journal), Text(Join({Delivered("WM_PAINT"), {"DefWindowProcA main WM_PAINT"}})));
  }
};

// One notification of each kind the layer records, before and after a close: each comes
// back in its turn, the notification as an event the shell ignores, and none waits for a
// message.
TEST_F(WindowLayerEvents, RecordedNotificationsComeBackOldestFirstWithoutWaiting) {
  const struct {
    const char* Kind;
    UINT Message;
    WPARAM WParam;
  } kinds[] = {
      {"moving", WM_MOVE, 0},
      {"sizing", WM_SIZE, SIZE_RESTORED},
      {"minimizing", WM_SIZE, SIZE_MINIMIZED},
      {"activation", WM_ACTIVATE, WA_ACTIVE},
      {"erasing", WM_ERASEBKGND, 0},
      {"left button down", WM_LBUTTONDOWN, MK_LBUTTON},
      {"left button up", WM_LBUTTONUP, 0},
      {"left double click", WM_LBUTTONDBLCLK, MK_LBUTTON},
      {"right button down", WM_RBUTTONDOWN, MK_RBUTTON},
      {"right button up", WM_RBUTTONUP, 0},
      {"timer", WM_TIMER, 1},
      {"command", WM_COMMAND, 0},
  };
  for (const auto& k : kinds) {
    for (const bool closeFirst : {false, true}) {
      SCOPED_TRACE(std::string(k.Kind) + (closeFirst ? " after the close" : " before the close"));
      if (!closeFirst) Send(k.Message, k.WParam);
      Send(WM_CLOSE);
      if (closeFirst) Send(k.Message, k.WParam);
      g_journal.clear();
      const int first = WaitForEvent();
      const int second = WaitForEvent();
      EXPECT_EQ(Text(g_journal), "") << "a queued event is returned without waiting";
      const int notification = closeFirst ? second : first;
      EXPECT_EQ(closeFirst ? first : second, kCloseEvent) << "events out of order, or the notification not queued";
      EXPECT_NE(notification, kCloseEvent) << "the notification came back as a close";
      ExpectNothingQueued();
    }
  }
}

// The default handling would destroy the window; the close is only queued. Another window
// of the class is not the main window and gets the default handling.
TEST_F(WindowLayerEvents, CloseIsQueuedAndNotHandedOn) {
  EXPECT_EQ(Send(WM_CLOSE), 0);
  EXPECT_EQ(Text(g_journal), "");
  EXPECT_EQ(WaitForEvent(), kCloseEvent);
  EXPECT_EQ(Text(g_journal), "");

  const HWND another = Fake<HWND>(0x7501);
  g_windowNames[another] = "another";
  g_windowProc(another, WM_CLOSE, 0, 0);
  EXPECT_EQ(Text(g_journal), Text({"DefWindowProcA another WM_CLOSE", "DestroyWindow another"}));
  ExpectNothingQueued();
}

// The labels take their colours and the window its background from the default handling,
// which answers with what it painted with.
TEST_F(WindowLayerEvents, LabelColoursAndErasingGetTheDefaultHandling) {
  const HWND label = AddTextLabel(2, 75, 10, 430, 20, "text");
  g_journal.clear();
  EXPECT_EQ(Send(WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(label)), reinterpret_cast<LRESULT>(kStaticBrush));
  EXPECT_EQ(Send(WM_ERASEBKGND), kErased);
  EXPECT_EQ(Text(g_journal), Text({"DefWindowProcA main WM_CTLCOLORSTATIC", "DefWindowProcA main WM_ERASEBKGND"}));
}

TEST_F(WindowLayerEvents, OtherMessagesAreHandedOnAndNotQueued) {
  const UINT others[] = {WM_PAINT, WM_MOUSEMOVE, WM_KEYDOWN, WM_CTLCOLORSTATIC};
  Lines handedOn;
  for (const UINT message : others) {
    Send(message);
    handedOn.push_back("DefWindowProcA main " + MessageName(message));
  }
  EXPECT_EQ(Text(g_journal), Text(handedOn));
  ExpectNothingQueued();
}

// What was queued for one window is gone when the next opens.
TEST_F(WindowLayerEvents, ShutDownDropsQueuedEvents) {
  Send(WM_TIMER, 1);
  Send(WM_CLOSE);
  CloseAllWindows();
  ReleaseWindowLayer();
  Open();
  ExpectNothingQueued();
}

// The system's frames that call the window procedure must not be unwound: on 64-bit
// Windows they may swallow the exception and carry on in an undefined state. When the
// event queue cannot grow, the process ends plainly instead. The queue grows by blocks,
// so some recorded notification within the first few thousand needs memory.
TEST_F(WindowLayerEvents, AFailureInsideTheWindowProcedureEndsTheProcess) {
  EXPECT_DEATH(
      {
        g_stage.QuietDefaultHandling = true;
        g_failAllocations = true;
        for (int sent = 0; sent < 4096; ++sent) Send(WM_TIMER, 1);
        g_failAllocations = false;
      },
      "bad_alloc");
}

class WindowLayerLabels : public WindowLayerEvents {};

TEST_F(WindowLayerLabels, AbsentTextIsEmpty) {
  EXPECT_NE(AddTextLabel(0, 10, 10, 60, 20, nullptr), nullptr);
  EXPECT_EQ(Text(g_journal), Text(Label(0, 10, 10, 60, 20, "")));
}

}  // namespace
