#!/usr/bin/env bash
# Sets up the machine, then builds every flavor and runs every test, in this order: native,
# native-asan, native32, fuzz (each fuzz target for a few seconds), win32, win64 (the Windows
# flavors' tests run under Wine, each build tree with its own prefix, made once). Stops at the
# first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs="$(nproc)"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
export CTEST_PARALLEL_LEVEL="$jobs"

for preset in native native-asan native32 fuzz win32 win64; do
  echo "== ${preset}"
  cmake --workflow --preset "${preset}"
done
echo "== all flavors built and passed"
