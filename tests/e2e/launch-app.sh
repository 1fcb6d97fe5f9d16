#!/bin/sh
# Started by the WebDriver server in place of the browser: runs the app and
# records its process id, standard error and exit code for the tests.
# A job started with & ignores SIGINT; the app is given it back, as a
# terminal would start it, so that tests can send it.
env --default-signal=INT "$MORAVEL_E2E_APP" "$@" 2>>"$MORAVEL_E2E_STATE/stderr.log" &
pid=$!
echo "$pid" > "$MORAVEL_E2E_STATE/pid"
wait "$pid"
code=$?
echo "$code" > "$MORAVEL_E2E_STATE/exit-code"
exit "$code"
