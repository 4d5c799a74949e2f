# The agent's tests again, built with ThreadSanitizer: the agent is one object
# for every thread of its host process. With them the trace object's own
# thread tests (label "threads").
set -euo pipefail
dir=$ROOT/build-tsan
cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_WERROR=ON -DQEL_TSAN=ON -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$JOBS" --target AgentTests FoundationThreadTests PlatformEventThreadTests RegistryNotifyThreadTests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" -L '^(agent|threads)$'
