#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PROGRAM.exe [ARGS...]
# or Wine's server of the prefix: wine-run.sh --server [-k | -p SECONDS | -w]
# Uses WINEPREFIX as given (the CI step makes a temporary one per run) and
# keeps Wine quiet; Debian's wine64 may not be on PATH.
set -euo pipefail
wine=${QEL_WINE:-}
if [[ -z $wine ]]; then
  for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 "$(command -v wine || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then wine=$candidate; break; fi
  done
fi
if [[ -z $wine ]]; then
  echo "wine-run.sh: no wine64 found (install Debian's wine64 package)" >&2
  exit 127
fi
if [[ -z ${WINEPREFIX:-} ]]; then
  echo "wine-run.sh: set WINEPREFIX to a prefix of your own (.ci/steps/50-windows.sh makes a temporary one)" >&2
  exit 2
fi
# Only Wine's own errors, which a failing test then shows.
export WINEDEBUG=${WINEDEBUG:--all,err+all}
# No Mono or Gecko: nothing we run needs them, and Wine would offer to fetch them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ${1:-} == --server ]]; then
  shift
  server=$(dirname "$(readlink -f "$wine")")/wineserver
  [[ -x $server ]] || server=$(command -v wineserver)
  exec "$server" "$@"
fi
exec "$wine" "$@"
