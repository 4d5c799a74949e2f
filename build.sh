#!/usr/bin/env bash
# One entry point for setting up, building, running and testing Lanvane.
#   ./build.sh run [ARGS...]   set up, build, and run the lanvane tool on the sample machine
#   ./build.sh test            set up, build, and run every test (what CI runs)
#   ./build.sh check           build and run the main test suite only (quick, for development)
#   ./build.sh build           set up and build only
#   ./build.sh format          lay out every C++ source by .clang-format
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${QEL_BUILD_DIR:-$ROOT/build}
JOBS=${QEL_JOBS:-$(nproc)}

log() { printf '==> %s\n' "$*" >&2; }

# Installs the Debian packages of a list file that are not installed yet.
install_packages() {
  local list=$1 missing=()
  while read -r pkg; do
    [[ -z $pkg || $pkg == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done <"$list"
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    local sudo=
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_and_build DIR [CMAKE OPTIONS...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$JOBS" "${@:2}"
}

cmd=${1:-}
[[ $# -gt 0 ]] && shift
case $cmd in
  format)
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
    ;;
  build)
    install_packages .ci/apt-packages
    configure_and_build "$BUILD" -DQEL_WERROR=ON
    ;;
  run)
    install_packages .ci/apt-packages
    configure_and_build "$BUILD" -DQEL_WERROR=ON >&2
    if [[ -x $BUILD/Tools/lanvane/lanvane ]]; then
      if [[ $# -eq 0 ]]; then set -- list; fi
      exec "$BUILD/Tools/lanvane/lanvane" "$@"
    fi
    exec "$BUILD/Tools/tracedemo/tracedemo" "$@"
    ;;
  check)
    configure_and_build "$BUILD" -DQEL_WERROR=ON
    run_ctest "$BUILD"
    ;;
  test)
    install_packages .ci/apt-packages
    log "main build and tests"
    configure_and_build "$BUILD" -DQEL_WERROR=ON
    run_ctest "$BUILD"
    # Further checks (sanitizers, fuzzing, the Windows build), one script each.
    for step in .ci/steps/*.sh; do
      [[ -e $step ]] || continue
      log "step $(basename "$step")"
      ROOT=$ROOT JOBS=$JOBS bash "$step"
    done
    log "all tests passed"
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
