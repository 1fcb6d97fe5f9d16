#!/usr/bin/env bash
# Builds the host's unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs them. Embeds the page
# that build/ holds already (scripts/build.sh first). Warnings are the main
# build's business: the sanitizers make GCC see uninitialised values in
# the standard library that are not there.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d build/dist ]] || { echo "build/dist is missing: run scripts/build.sh first" >&2; exit 1; }
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DMORAVEL_SANITIZE=ON -DMORAVEL_WERROR=OFF -DMORAVEL_PREBUILT_PAGE="$(pwd)/build/dist" >/dev/null
cmake --build build-asan -j "$(nproc)" \
  --target moravel_host_tests moravel_credential_tests child_fixture sandbox_hold fake_file_manager window_closer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tests of the shipped executables, the page build and the Windows
# resources need no second run.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" \
  -E '^(shipped_page_without_automation|page_classes_have_rules|shipped_build_reads_no_test_settings|windows_resources)$'
