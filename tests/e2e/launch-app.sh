#!/bin/sh
# Started by the WebDriver server in place of the browser: runs the app and
# records its process id, standard error and exit code for the tests.
"$MORAVEL_E2E_APP" "$@" 2>>"$MORAVEL_E2E_STATE/stderr.log" &
pid=$!
echo "$pid" > "$MORAVEL_E2E_STATE/pid"
wait "$pid"
code=$?
echo "$code" > "$MORAVEL_E2E_STATE/exit-code"
exit "$code"
