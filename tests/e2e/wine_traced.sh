#!/bin/sh
# Wine with its standard error, where WINEDEBUG's trace goes, on the pipe OSVER_TRACE_PIPE
# names: every process of the session inherits it. It waits for nothing.
exec "$OSVER_TRACE_WINE" "$@" 2>"$OSVER_TRACE_PIPE"
