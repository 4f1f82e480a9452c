// osver: shows which Windows this is, in one small fixed window.
#include "app/shell.h"
#include "osid/win32/system_probes.h"
#include "platform/process_calls.h"
#include "platform/window_layer.h"

int main() { EndProcess(SystemProcessCalls(), RunShell(SystemWindowCalls(), IdentifyOs)); }
