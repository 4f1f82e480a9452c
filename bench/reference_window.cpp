// The yardstick for osver's start-up: the same window through the same window layer, with
// fixed texts in place of identification. What osver takes beyond this is its own cost.
#include <array>

#include "platform/process_calls.h"
#include "platform/window_layer.h"

namespace {

struct LabelPlace {
  int Number, X, Y, Width, Height;
  const char* Text;
};

// Texts about as long as the ones osver shows, so the labels do the same layout work.
constexpr std::array<LabelPlace, 4> kLabels = {{
    {0, 10, 10, 60, 20, "OS version : "},
    {1, 10, 30, 60, 20, "Capabilities : "},
    {2, 75, 10, 430, 20, "Windows 7 Ultimate Edition x64 6.1.7601 Service Pack 1"},
    {3, 75, 30, 430, 20, "SINGLE USER"},
}};

}  // namespace

int main() {
  PrepareWindowLayer(SystemWindowCalls());
  if (OpenMainWindow(0, 100, 200, 450, 60, "Windows version", kFixedFrameWindowStyle) != nullptr) {
    for (const LabelPlace& label : kLabels) {
      AddTextLabel(label.Number, label.X, label.Y, label.Width, label.Height, label.Text);
    }
    int quit = 0;
    while (quit != 1) {
      if (WaitForEvent() == kCloseEvent) quit = 1;
    }
  }
  CloseAllWindows();
  ReleaseWindowLayer();
  EndProcess(SystemProcessCalls(), 0);
}
