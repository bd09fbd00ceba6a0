#!/usr/bin/env bash
# Builds what is missing, runs the example host (an object round trip), then converts a
# generated test image from sRGB to Ghostscript's default CMYK profile and back through the
# library's cached links into build/demo/. A second run finds both links in build/demo/'s cache.
# Last it writes profile generation's setup file "setup.311" into the demo's root
# (build/demo/root/csetup/), where the demo's library looks for it.
# DEMO_JOBS sets the build's parallel jobs (default: every processor).
set -euo pipefail
source "$(dirname "$0")/tools/script_options.sh"
check_script_options "usage: ./demo.sh [ROOT]
Builds what is missing, runs the example host (with ROOT as its root, when given), converts a
generated image from sRGB to CMYK and back into build/demo/, and writes the setup file there.
DEMO_JOBS sets the build's parallel jobs." "" 1 "$@"
cd "$(dirname "$0")"
./tools/install_packages.sh $(grep -v '^#' tools/packages.txt)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKRO_TESTS=OFF
cmake --build build -j "${DEMO_JOBS:-$(nproc)}" --target kro_host kro_convert_demo \
  make_setup_file
./build/examples/kro_host "$@"
echo
./build/examples/kro_convert_demo build/demo
# Profile generation's reference file in the demo library's setup folder (build/demo/root/csetup/).
./build/tools/make_setup_file build/demo/root/
