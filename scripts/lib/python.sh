# Stand-in until the harness's own lands: runs scripts/lib/NAME.py with Debian's python3.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec /usr/bin/python3 "$here/lib/$1.py" "${@:2}"
