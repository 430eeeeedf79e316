#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a fixed time
# (TOVRANE_FUZZ_SECONDS, default 60) from its seed corpus, all targets at once
# (each is one process on one core). A crash, a leak or a sanitizer report
# fails the run; the input that caused it is kept in build/fuzz/artifacts/ and
# each target's output in build/fuzz/<name>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${TOVRANE_FUZZ_SECONDS:-60}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVRANE_FUZZ=ON -DTOVRANE_BUILD_TESTS=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
mkdir -p build/fuzz/artifacts

names=()
for source in fuzz/*_fuzz.cpp; do names+=("$(basename "$source" .cpp)"); done
cmake --build build/fuzz --target "${names[@]}"

# Work on copies so that the seeds in the repository stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
for name in "${names[@]}"; do
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp "fuzz/corpus/$name"/* "$corpus"/; fi
  args=(-max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix=build/fuzz/artifacts/"$name"- -print_final_stats=1)
  if [ -f "fuzz/$name.dict" ]; then args+=(-dict="fuzz/$name.dict"); fi
  echo "fuzz: $name for ${seconds}s" >&2
  "build/fuzz/fuzz/$name" "${args[@]}" "$corpus" >"build/fuzz/$name.log" 2>&1 &
  pids+=("$!")
done

failed=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then
    echo "fuzz: $name passed: $(grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" || true)" >&2
  else
    echo "fuzz: $name FAILED; its output:" >&2
    cat "build/fuzz/$name.log" >&2
    failed=1
  fi
done
exit "$failed"
