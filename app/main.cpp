// osver: shows which Windows this is, in one small fixed window.
#include "app/shell.h"
#include "osid/identify_os.h"
#include "platform/window_layer.h"

int main() { EndProcess(RunShell(SystemWindowCalls(), IdentifyOs)); }
