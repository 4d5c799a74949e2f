# The .reg parser under libFuzzer with AddressSanitizer, for about a minute,
# from the seed corpus in Tests/Platform/Registry/Fuzz/RegFileCorpus.
set -euo pipefail
dir=$ROOT/build-fuzz
mkdir -p "$dir/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ROOT/Platform/Include" -I"$ROOT/Platform/Src" -I"$ROOT/Platform/Src/Registry" \
  "$ROOT/Tests/Platform/Registry/Fuzz/RegFileFuzz.cpp" "$ROOT/Platform/Src/Registry/RegistryFileFormat.cpp" \
  "$ROOT/Platform/Src/Registry/RegistryNames.cpp" "$ROOT/Platform/Src/Registry/RegistryFold.cpp" \
  "$ROOT/Platform/Src/Text/TextUtf8.cpp" "$ROOT/Platform/Src/Text/TextUtf8Vector.cpp" \
  "$ROOT/Platform/Src/Text/TextWindows1252.cpp" \
  -o "$dir/RegFileFuzz"
# New inputs go to the scratch corpus; the committed seeds stay as they are.
"$dir/RegFileFuzz" -max_total_time="${QEL_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$dir/" "$dir/corpus" "$ROOT/Tests/Platform/Registry/Fuzz/RegFileCorpus"
