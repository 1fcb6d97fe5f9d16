#!/usr/bin/env bash
# After an end-to-end run: reports and clears what the run left behind, a
# FUSE mount below its temporary folder or a process it started (the app,
# rclone, restic, the WebDriver server, Xvfb, a keyring), found by the
# run's mark in their environment or by its folder in their command line or
# working folder. Exits 1 when something was left, 0 when nothing was.
#   e2e-leftovers.sh RUN_FOLDER RUN_MARK
set -uo pipefail
dir=${1:?usage: $0 RUN_FOLDER RUN_MARK}
mark=${2:?usage: $0 RUN_FOLDER RUN_MARK}
[[ -d "$dir" ]] || exit 0
dir=$(realpath "$dir")

# This script, the shells it runs under and what it runs itself are never counted.
own=" "
for ((pid = $$; pid > 1; )); do
  own+="$pid "
  read -r _ _ _ pid _ <"/proc/$pid/stat" 2>/dev/null || break
done

# Read with builtins only (a command of our own with the folder in its
# arguments would find itself), but for one search of working folders.
left_processes() {
  local entry pid ppid state item hit
  local mine="$own$BASHPID "
  local working=" "
  for entry in $(find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$dir" -o -lname "$dir/*" \) 2>/dev/null); do
    entry=${entry#/proc/}
    working+="${entry%/cwd} "
  done
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    { read -r _ _ state ppid _ <"$entry/stat"; } 2>/dev/null || continue
    [[ "$mine" == *" $pid "* || $ppid == "$BASHPID" || $state == Z ]] && continue
    hit=0
    [[ "$working" == *" $pid "* ]] && hit=1
    local -a environ=() args=()
    { mapfile -d '' environ <"$entry/environ"; } 2>/dev/null
    { mapfile -d '' args <"$entry/cmdline"; } 2>/dev/null
    for item in "${environ[@]}"; do [[ "$item" == "MORAVEL_E2E_RUN=$mark" ]] && hit=1; done
    for item in "${args[@]}"; do [[ "$item" == "$dir" || "$item" == *"$dir/"* ]] && hit=1; done
    ((hit)) && echo "$pid"
  done
  # Found or not, the search itself worked: the wait below reads the list.
  return 0
}

left_mounts() {
  # The mount point is the fifth field, with blanks and the like as octal escapes.
  awk -v dir="$dir" '{ point = $5; gsub(/\\040/, " ", point); if (point == dir || index(point, dir "/") == 1) print point }' \
    /proc/self/mountinfo | sort -r
}

found=0
mounts=$(left_mounts)
# What the run ended last (Xvfb after its last test, a killed process still
# on its way out) may take a moment to go on a busy machine: Xvfb, told to
# end by xvfb-run, which does not wait for it, was seen to need over half a
# minute at a load of 35 on 8 cores.
deadline=$((SECONDS + 120))
while pids=$(left_processes) && [[ -n "$pids" ]] && ((SECONDS < deadline)); do sleep 0.5; done
if [[ -n "$pids" ]]; then
  found=1
  echo "left by the end-to-end tests, now killed:"
  for pid in $pids; do
    # The name and state as well: a process on its way out has no command line.
    echo "  $pid $({ cut -d' ' -f2,3 <"/proc/$pid/stat"; } 2>/dev/null) $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
  done
  for round in 1 2 3 4 5; do
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
    # A tool blocked on a mount whose server is gone ends once it is detached.
    while IFS= read -r point; do
      [[ -n "$point" ]] && { fusermount -u -z "$point" 2>/dev/null || umount -l "$point" 2>/dev/null; }
    done < <(left_mounts)
    sleep 1
    pids=$(left_processes)
    [[ -z "$pids" ]] && break
  done
  [[ -n "$pids" ]] && echo "  still running after kill: $pids"
fi

mounts=$(printf '%s\n%s\n' "$mounts" "$(left_mounts)" | grep -v '^$' | sort -ru)
if [[ -n "$mounts" ]]; then
  found=1
  echo "mounts left by the end-to-end tests, detached:"
  while IFS= read -r point; do
    echo "  $point"
    fusermount -u -z "$point" 2>/dev/null || umount -l "$point" 2>/dev/null
  done <<<"$mounts"
fi

rm -rf --one-file-system "$dir"
exit "$found"
