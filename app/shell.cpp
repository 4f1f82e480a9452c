#include "app/shell.h"

#include <array>

#include "osid/capabilities.h"
#include "platform/window_layer.h"

namespace {

constexpr std::int64_t kMainWindowNumber = 0;
constexpr std::uint32_t kMainWindowStyle = kFixedFrameWindowStyle;

struct LabelPlace {
  int Number, X, Y, Width, Height;
};

// Value labels are wider than the client area on purpose: long lines run off the edge
// instead of wrapping early.
constexpr std::array<LabelPlace, 4> kLabels = {{
    {0, 10, 10, 60, 20},
    {1, 10, 30, 60, 20},
    {2, 75, 10, 430, 20},
    {3, 75, 30, 430, 20},
}};

void AddLabel(const LabelPlace& place, const char* text) {
  AddTextLabel(place.Number, place.X, place.Y, place.Width, place.Height, text);
}

}  // namespace

std::uint32_t RunShell(const WindowCalls& windowCalls, std::string (*identifyOs)()) {
  PrepareWindowLayer(windowCalls);
  if (OpenMainWindow(kMainWindowNumber, 100, 200, 450, 60, "Windows version", kMainWindowStyle) != nullptr) {
    AddLabel(kLabels[0], "OS version : ");
    AddLabel(kLabels[1], "Capabilities : ");
    // Runs before the loop: the window answers input only once identification is done.
    const std::string osVersionLine = identifyOs();
    AddLabel(kLabels[2], osVersionLine.c_str());
    AddLabel(kLabels[3], CapabilitiesLine().c_str());

    int quit = 0;
    while (quit != 1) {
      if (WaitForEvent() == kCloseEvent) quit = 1;
    }
  }
  CloseAllWindows();
  ReleaseWindowLayer();
  return 0;
}
