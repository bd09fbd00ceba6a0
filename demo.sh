#!/usr/bin/env bash
# Builds what is missing and runs the example host.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=OFF
cmake --build build -j "$(nproc)" --target kro_host
./build/examples/kro_host "$@"
