// Links the program to the library that hangs at its detach: the import alone loads it.
extern "C" __declspec(dllimport) int HangAtExitLoaded();

namespace {
[[maybe_unused]] const int g_loaded = HangAtExitLoaded();
}  // namespace
