#!/usr/bin/env bash
# The whole print command against Qt WebEngine's print path on the same receipt and CUPS queue
# (five rounds, min and max ratio), then file_md5 of a 500 MB file against md5sum, then the
# receipt through the ESC/POS driver to a simulated printer. The CUPS
# part starts its own cupsd and needs root; without root only the digest part runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
. "$root/scripts/env.sh"
if [ ! -x "$build/bench/print/print_bench" ] || [ ! -x "$build/bench/print/journal_bench" ] || [ ! -x "$build/bench/print/escpos_print_bench" ]; then
  cmake --build "$build" --target print_bench journal_bench escpos_print_bench >/dev/null
fi
started_display=0
if [ -z "${DISPLAY:-}" ]; then
  posshell_ensure_display
  started_display=1
fi
trap '[ "$started_display" = 1 ] && [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
"$build/bench/print/print_bench" "${ROWS:-200}" "${ROUNDS:-5}" "${PER_ROUND:-5}" "${MD5_MIB:-500}" 2>/dev/null
"$build/bench/print/journal_bench" "${ROWS:-200}" "${ROUNDS:-5}" "${PER_ROUND:-5}" "${JOURNAL_ENTRIES:-100000}" 2>/dev/null
# The same receipt on an 80 mm ESC/POS printer (simulated, loopback) through posshell's driver.
"$build/bench/print/escpos_print_bench" "${ROWS:-200}" "${ROUNDS:-5}" 2>/dev/null
