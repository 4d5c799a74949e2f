# The Windows build: Lanvane.DLL and the tests that need only what Wine offers,
# cross-built with mingw-w64 and run under Wine in a temporary prefix.
set -euo pipefail
ROOT=${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
JOBS=${JOBS:-$(nproc)}
build=${QEL_WIN_BUILD_DIR:-$ROOT/build-win}
toolchain=$ROOT/cmake/mingw-w64-x86_64.cmake
wine=$ROOT/cmake/wine-run.sh
objdump=x86_64-w64-mingw32-objdump
started=$SECONDS

log() { printf '==> windows: %s (%ds)\n' "$*" $((SECONDS - started)) >&2; }
fail() { printf 'windows: %s\n' "$*" >&2; exit 1; }

# Installs the named Debian packages that are missing.
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The agent and foundation sources are plain Windows code: no platform test in
# any preprocessor condition.
check_no_platform_conditionals() {
  local pattern='^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b.*(WIN32|WIN64|WINNT|WINDOWS|__linux|__unix|__APPLE__|__MINGW|__CYGWIN__|__GNUC__|__clang__|_MSC_VER|__GLIBC|_POSIX|__x86_64__|__amd64__|_M_X64|__ANDROID__|QEL_PLATFORM)'
  local hits
  hits=$(grep -rnE "$pattern" "$ROOT/Src" "$ROOT/Common/Src" || true)
  [[ -z $hits ]] || fail "platform conditionals in Src/ or Common/Src/:"$'\n'"$hits"
}

# The DLL exports what the suite's modules call, the two functions undecorated,
# and imports nothing but system DLLs.
check_dll() {
  local dll=$1 table exports imports name
  table=$($objdump -p "$dll")
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $NF} on && !/^\t\[/ {on = 0}' <<<"$table")
  for name in GetAdapterAgent GetCodePage; do
    grep -qx "$name" <<<"$exports" || fail "$dll does not export $name"
  done
  for name in 10CQelString 10CQelRegKey 9CQelDebug 20CQelAdapterAgentIntf; do
    grep -q "$name" <<<"$exports" || fail "$dll exports no member of the class named by $name"
  done
  # The agent interface's constructors, destructor, assignment and table.
  for name in C1Ev C2Ev C1ERKS_ C2ERKS_ D1Ev D2Ev aSERKS_; do
    grep -qx "_ZN20CQelAdapterAgentIntf$name" <<<"$exports" || fail "$dll does not export _ZN20CQelAdapterAgentIntf$name"
  done
  grep -qx _ZTV20CQelAdapterAgentIntf <<<"$exports" || fail "$dll does not export the table of CQelAdapterAgentIntf"
  imports=$(sed -n 's/^\tDLL Name: //p' <<<"$table")
  while read -r name; do
    case ${name,,} in
      kernel32.dll | advapi32.dll | user32.dll | msvcrt.dll | cfgmgr32.dll | setupapi.dll | api-ms-win-*) ;;
      *) fail "$dll imports $name, which is not a system DLL" ;;
    esac
  done <<<"$imports"
  echo "$dll: $(wc -l <<<"$exports") exports; imports $(tr '\n' ' ' <<<"$imports")" >&2
}

install_missing g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest
log "packages ready"

check_no_platform_conditionals

# GoogleTest from the sources Debian ships, built with the same toolchain.
gtest_prefix=$build/googletest-install
cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
cmake --build "$build/googletest" -j "$JOBS" >/dev/null
cmake --install "$build/googletest" >/dev/null
log "googletest built"

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$gtest_prefix" -DQEL_WERROR=ON -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$JOBS"
log "built"

check_dll "$build/bin/Lanvane.DLL"

# A fresh Wine prefix for this run, booted once and kept up while the tests
# share it.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/lanvane-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  "$wine" --server -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" --server -p 30
"$wine" wineboot -i >/dev/null 2>&1
log "wine prefix ready"

# A failed test runs once more: now and then under load a Wine process dies
# while it starts, before the test program says anything. A real failure fails
# twice and is shown both times.
ctest --test-dir "$build" --output-on-failure -j "$JOBS" --repeat until-pass:2
log "passed"
