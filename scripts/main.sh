#!/usr/bin/env bash
# Sets up the machine, builds the native flavor and runs the main job on the built-in default
# board: the settings plug-in's item list.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"

# The main job: every item the settings plug-in registers on the built-in default board.
exec build/native/host/meridan/meridan list
