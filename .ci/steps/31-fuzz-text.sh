# The UTF-8 codec's vector path against its portable path under libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer, for about a minute.
set -euo pipefail
dir=$ROOT/build-fuzz
mkdir -p "$dir/text-corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/Platform/Include" -I"$ROOT/Platform/Src/Text" \
  "$ROOT/Tests/Platform/Text/Fuzz/Utf8PathsFuzz.cpp" "$ROOT/Platform/Src/Text/TextUtf8.cpp" \
  "$ROOT/Platform/Src/Text/TextUtf8Vector.cpp" -o "$dir/Utf8PathsFuzz"
"$dir/Utf8PathsFuzz" -max_total_time="${QEL_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$dir/text-corpus"
