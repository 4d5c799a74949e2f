#!/usr/bin/env bash
# The installed tree on its own: installed into a temporary prefix and moved
# elsewhere, the tool finds its agent, texts and samples beside itself, no
# module of it looks into the build folder, and the manual page and the shell
# completions it wrote are there and work.
#   InstallTest.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$tmp/installed" >/dev/null
mv "$tmp/installed" "$tmp/moved"
tree=$tmp/moved
lanvane=$tree/bin/lanvane

for module in bin/lanvane lib/lanvane/Lanvane.DLL lib/lanvane/libQelPlatform.so; do
  [[ -f $tree/$module ]] || fail "$module is not installed"
  paths=$(readelf -d "$tree/$module" | grep -E 'R(UN)?PATH' || true)
  [[ $paths != *"$build"* && $paths != *"$tmp/installed"* ]] || fail "$module looks elsewhere: $paths"
done

export QEL_REGISTRY=$tmp/store.db XDG_DATA_HOME=$tmp/home
made=$("$lanvane" --json machine new server)
grep -qF "\"agentModule\": \"$tree/lib/lanvane/Lanvane.DLL\"" <<<"$made" || fail "agent module: $made"
grep -qF "\"resourcePath\": \"$tree/lib/lanvane/Resources\"" <<<"$made" || fail "resources: $made"
grep -qF "\"file\": \"$tree/share/lanvane/Samples/server.reg\"" <<<"$made" || fail "sample: $made"
"$lanvane" number-ports >/dev/null || true  # the two-port card cannot be numbered
"$lanvane" list | grep -qF "enabled" || fail "the texts of the installed resource module"
"$lanvane" explain 0:130:0.2 | grep -qF "it is port 2." || fail "explain from the installed tree"
"$lanvane" machine new --help | grep -qF "switch-quad" || fail "the installed samples in the help"

page=$tree/share/man/man1/lanvane.1
head -1 "$page" | grep -q '^\.TH LANVANE 1' || fail "no manual page"
for usage in 'lanvane tree [ADAPTER...]' 'lanvane explain ADAPTER' 'lanvane machine new SAMPLE'; do
  grep -qF "$(sed 's/-/\\-/g' <<<"$usage")" "$page" || fail "the manual page lacks $usage"
done
if command -v man >/dev/null; then
  MANWIDTH=200 man -l "$page" 2>/dev/null | grep -qF -- "--dry-run" || fail "man cannot read the page"
fi

completion=$tree/share/bash-completion/completions/lanvane
bash -n "$completion" || fail "the bash completion does not parse"
# shellcheck disable=SC1090
source "$completion"
complete_words() {  # the words typed, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lanvane
  echo "${COMPREPLY[*]}"
}
[[ $(complete_words lanvane ex) == "explain" ]] || fail "commands: $(complete_words lanvane ex)"
[[ $(complete_words lanvane --registry x machine n) == "new" ]] || fail "machine words"
[[ $(complete_words lanvane machine new s) == "segment server sriov-vf switch-quad" ]] ||
  fail "samples: $(complete_words lanvane machine new s)"
[[ $(complete_words lanvane list --al) == "--all" ]] || fail "options: $(complete_words lanvane list --al)"
[[ $(complete_words lanvane log --level t) == "trace" ]] || fail "levels"
[[ $(complete_words lanvane completion z) == "zsh" ]] || fail "shells"

zsh_completion=$tree/share/zsh/site-functions/_lanvane
head -1 "$zsh_completion" | grep -qx '#compdef lanvane' || fail "no zsh completion"
grep -qF "'explain:Explains why a device is or is not a physical Ethernet adapter" "$zsh_completion" ||
  fail "the zsh completion lacks the commands' descriptions"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || fail "the zsh completion does not parse"
fi

[[ $("$lanvane" completion fish 2>&1 >/dev/null; echo $?) == *2 ]] || fail "an unknown shell is a usage error"
echo "the installed tree works"
