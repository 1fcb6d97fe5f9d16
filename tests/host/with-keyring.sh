#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has an unlocked Secret
# Service (gnome-keyring) and a throw-away home, so tests never touch the
# user's own keyring. Exits with the command's status.
#   with-keyring.sh COMMAND [ARG...]
set -uo pipefail

if [[ "${1:-}" != --inside-session ]]; then
  (($# > 0)) || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
  for tool in dbus-run-session gnome-keyring-daemon gdbus; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
  done
  root=$(mktemp -d "${TMPDIR:-/tmp}/moravel-keyring-XXXXXX") || exit 2
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
  chmod 700 "$root/runtime"
  # The bus starts the keyring's unlock prompter; without a display it fails
  # at once instead of waiting on screen for a user. The command gets the
  # display back.
  MORAVEL_KEYRING_DISPLAY="${DISPLAY-}" MORAVEL_KEYRING_WAYLAND_DISPLAY="${WAYLAND_DISPLAY-}" \
    HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- bash "$0" --inside-session "$@"
  exit $?
fi
shift

# --unlock reads the keyring password from standard input and creates the
# default (login) collection unlocked; without it every write fails.
gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null <<<"moravel-test-$$-$RANDOM" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null' EXIT
if ! gdbus wait --session --timeout 15 org.freedesktop.secrets; then
  echo "$0: the Secret Service did not start" >&2
  exit 2
fi

[[ -n "$MORAVEL_KEYRING_DISPLAY" ]] && export DISPLAY="$MORAVEL_KEYRING_DISPLAY"
[[ -n "$MORAVEL_KEYRING_WAYLAND_DISPLAY" ]] && export WAYLAND_DISPLAY="$MORAVEL_KEYRING_WAYLAND_DISPLAY"
unset MORAVEL_KEYRING_DISPLAY MORAVEL_KEYRING_WAYLAND_DISPLAY
"$@"
