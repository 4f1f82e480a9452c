# Runs scripts/lib/$1.py, one of the entry points, with the arguments after it, in place of
# the shell that sources this: the entry points are Python, and users and CI start them as
# `bash scripts/NAME`. Debian's own interpreter first: it sees Debian's packages, which
# another python3 earlier in PATH (a pyenv, a virtual environment) does not.
osver_entry=$1
shift
osver_python=/usr/bin/python3
[ -x "$osver_python" ] || osver_python=$(command -v python3) ||
  { printf 'error: python3 is not installed; install it first (Debian: apt-get install python3)\n' >&2; exit 1; }
exec "$osver_python" "$(dirname "${BASH_SOURCE[0]}")/$osver_entry.py" "$@"
