#!/usr/bin/env bash
# A 200-row receipt on an 80 mm roll: posshell's engine (bind, prepare, PDF; PNG at 203 dpi)
# against Qt WebEngine's printToPdf of the same receipt as HTML, in one run. Prints both
# figures, the ratio and peak memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${POSSHELL_BUILD:-$root/build}
. "$root/scripts/env.sh"
if [ ! -x "$build/bench/report/report_bench" ] || [ ! -x "$build/bench/report/report_webengine_bench" ]; then
  cmake --build "$build" --target report_bench report_webengine_bench >/dev/null
fi
rows=${ROWS:-200}
engine=$(QT_QPA_PLATFORM=offscreen "$build/bench/report/report_bench" "$rows" "${RUNS:-20}")
echo "$engine"
height=$(echo "$engine" | sed -n 's/.*page_mm=80x\([0-9]*\).*/\1/p')
started_display=0
if [ -z "${DISPLAY:-}" ]; then
  posshell_ensure_display
  started_display=1
fi
trap '[ "$started_display" = 1 ] && [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
web=$("$build/bench/report/report_webengine_bench" "$rows" "${WEB_RUNS:-5}" "$height" 2>/dev/null)
echo "$web"
ours=$(echo "$engine" | sed -n 's/.*total_pdf_ms=\([0-9.]*\).*/\1/p')
theirs=$(echo "$web" | sed -n 's/.* pdf_ms=\([0-9.]*\).*/\1/p')
python3 - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
print(f"ratio: webengine printToPdf / posshell engine (bind+prepare+PDF) = {theirs / ours:.1f}x (goal >= 20x)")
PY
