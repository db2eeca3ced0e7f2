#!/bin/sh
# /usr/bin/posshell: starts the installed shell. The program folder (pos.ini, Report/, cache/,
# tmp_code/) is /var/lib/posshell unless POSSHELL_HOME names another one; files made there stay
# writable by the posshell group, whose members are the till users.
POSSHELL_HOME=${POSSHELL_HOME:-/var/lib/posshell}
export POSSHELL_HOME
umask 002
if [ "${1:-}" = "--supervise" ]; then
  shift
  exec /usr/lib/posshell/posshell-supervise "$@"
fi
exec /usr/lib/posshell/posshell "$@"
