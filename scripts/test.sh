#!/usr/bin/env bash
# Installs what is needed, builds moravel and runs every test.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh || exit 1
# Warnings fail the build here.
bash scripts/build.sh -DMORAVEL_WERROR=ON || exit 1

# Headless runs: no accessibility bus, no session bus left behind.
export NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS=
failed=()
step() {
  local name=$1; shift
  local began=$SECONDS
  echo "=== $name"
  if "$@"; then echo "=== $name: ok ($((SECONDS - began)) s)"; else
    echo "=== $name: FAILED ($((SECONDS - began)) s)"
    failed+=("$name")
  fi
}

step "page type check" npm run --silent typecheck
step "page lint" npm run --silent lint
step "page unit tests" npx vitest run
step "host unit tests" ctest --test-dir build --output-on-failure -j "$(nproc)"
# clang-tidy and the sanitizer build keep the processor busy, while the
# end-to-end run mostly waits for the window and the tools (and holds on a
# busy machine): they run beside it, their output shown after it.
side=$(mktemp -d)
(
  failed=()
  step "host static checks" bash scripts/tidy.sh
  step "host unit tests under the sanitizers" bash scripts/sanitize.sh
  printf '%s\n' "${failed[@]}" >"$side/failed"
) >"$side/out" 2>&1 &
side_pid=$!
# The end-to-end run gets a temporary folder and a mark of its own, by which
# whatever it leaves (a process, a FUSE mount) is found afterwards. Each test
# has a bound of its own, a whole file 20 minutes at most, and a file whose
# tests are done ends even if something of a failed one still waits.
e2e_tmp=$(mktemp -d "${TMPDIR:-/tmp}/moravel-e2e-run-XXXXXX")
# Keys typed into the display do not repeat when a loaded machine holds one
# down for a moment.
step "end-to-end tests" env TMPDIR="$e2e_tmp" MORAVEL_E2E_RUN="${e2e_tmp##*/}" \
  xvfb-run -a -s "-screen 0 1920x1080x24 -ardelay 30000" \
  node --test --test-concurrency=1 --test-timeout=1200000 --test-force-exit "$root"/tests/e2e/*.test.mjs
wait "$side_pid"
cat "$side/out"
if [[ -f $side/failed ]]; then
  while IFS= read -r name; do [[ -n $name ]] && failed+=("$name"); done <"$side/failed"
else
  failed+=("host checks beside the end-to-end tests")
fi
rm -rf "$side"
step "nothing left behind by the end-to-end tests" bash scripts/e2e-leftovers.sh "$e2e_tmp" "${e2e_tmp##*/}"

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all test suites passed in $SECONDS s"
