# Sourced by run.sh and test.sh: the environment the shell and its tests run in.

# Chromium's sandbox cannot run as root; the browser refuses to start there unless told to
# run without it. Only for root, and said aloud.
if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "note: running as root, so the browser's sandbox is switched off (QTWEBENGINE_DISABLE_SANDBOX=1)"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  export XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/posshell-runtime-$(id -u)"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

# Starts Xvfb on a free display when there is no display; sets DISPLAY and XVFB_PID.
posshell_ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    echo "note: no display; starting Xvfb on :$n"
    # -noreset: by default the server resets whenever its last client leaves, and a program
    # that connects during the reset fails ("could not connect to display").
    Xvfb ":$n" -noreset -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 1 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
  done
  echo "error: could not start Xvfb" >&2
  return 1
}
