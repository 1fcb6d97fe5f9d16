#!/usr/bin/env bash
# fetch-restic.sh DEST-FILE WORK-DIR
#
# Places a restic 0.18 binary at DEST-FILE. The repositories the application
# writes need restic 0.18, newer than the one Debian 12 ships, so the package
# is taken from the next Debian release (it needs nothing but libc6).
#
# apt runs with a sources list, package lists and cache of its own inside
# WORK-DIR; the system's apt sources and state are never touched. The archive
# address is the one the machine already uses for its own release. A binary
# already extracted into WORK-DIR is reused without any network access.
set -euo pipefail

want_series="0.18"
next_release="trixie"
keyring="/usr/share/keyrings/debian-archive-keyring.gpg"

die() { echo "fetch-restic: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: fetch-restic.sh DEST-FILE WORK-DIR"
dest="$1"
work="$2"
[ -n "$dest" ] && [ -n "$work" ] || die "DEST-FILE and WORK-DIR must not be empty"

mkdir -p -- "$work" || die "cannot create work folder $work"
work="$(cd -- "$work" && pwd)"
extracted="$work/root/usr/bin/restic"

# Prints the version restic reports, e.g. "0.18.0"; fails if it cannot run.
restic_version() {
    local out
    out="$("$1" version 2>/dev/null)" || return 1
    [[ "$out" =~ ^restic\ ([0-9]+\.[0-9]+\.[0-9]+) ]] || return 1
    echo "${BASH_REMATCH[1]}"
}

has_wanted_version() {
    local v
    [ -x "$1" ] && v="$(restic_version "$1")" && [[ "$v" == "$want_series".* ]]
}

# The URI of the main Debian archive in the machine's own apt sources: the
# entry whose suites include the release itself (not its security archive).
own_archive_uri() {
    local release
    release="$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")"
    [ -n "$release" ] || release="bookworm"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -r "$f" ] || continue
        # deb822 stanzas are separated by blank lines; fields may repeat per stanza.
        awk -v release="$release" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
                    n = split(suites, s, " ")
                    for (i = 1; i <= n; i++) if (s[i] == release) {
                        split(uris, u, " "); print u[1]; found = 1; exit
                    }
                }
                types = ""; uris = ""; suites = ""; enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                key = tolower($1); sub(/:$/, "", key)
                val = $0; sub(/^[^:]*:[ \t]*/, "", val)
                if (key == "types") types = val
                else if (key == "uris") uris = val
                else if (key == "suites") suites = val
                else if (key == "enabled") enabled = tolower(val)
            }
            END { if (!found) flush() }
        ' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -r "$f" ] || continue
        # deb [options] URI SUITE COMPONENT...
        awk -v release="$release" '
            $1 != "deb" { next }
            {
                i = 2
                if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                if ($(i + 1) == release) { print $i; exit }
            }
        ' "$f"
    done
}

if ! has_wanted_version "$extracted"; then
    uri="$(own_archive_uri | head -n 1)"
    [ -n "$uri" ] || die "no Debian archive found in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources"
    [[ "$uri" =~ ^[a-z0-9+]+:[^[:space:]]+$ ]] || die "unexpected archive address in the apt sources: $uri"
    [ -r "$keyring" ] || die "missing $keyring (package debian-archive-keyring)"

    apt_dir="$work/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/download"
    printf 'deb [signed-by=%s] %s %s main\n' "$keyring" "$uri" "$next_release" >"$apt_dir/sources.list"
    apt_opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=/dev/null"
        -o "Dir::Etc::Preferences=/dev/null"
        -o "Dir::Etc::PreferencesParts=/dev/null"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::State::status=/dev/null"
        -o "Dir::Cache=$apt_dir/cache"
        -o "Dir::Cache::pkgcache="
        -o "Dir::Cache::srcpkgcache="
        -o "Debug::NoLocking=1"
        -o "APT::Sandbox::User=root"
        -o "Acquire::Languages=none"
        -o "APT::Get::List-Cleanup=0"
    )
    echo "fetch-restic: reading the $next_release package list" >&2
    apt-get "${apt_opts[@]}" -q update >"$work/apt-update.log" 2>&1 \
        || { cat "$work/apt-update.log" >&2; die "apt-get update of the private $next_release list failed"; }
    rm -f "$work"/download/restic_*.deb
    (cd "$work/download" && apt-get "${apt_opts[@]}" -q download restic) >"$work/apt-download.log" 2>&1 \
        || { cat "$work/apt-download.log" >&2; die "apt-get download restic from $next_release failed"; }
    debs=("$work"/download/restic_*.deb)
    [ -f "${debs[0]}" ] || die "apt-get download left no restic package in $work/download"

    # Extract beside the final place, then swap, so a failure leaves no half tree.
    rm -rf "$work/root.new"
    dpkg-deb -x "${debs[0]}" "$work/root.new" || die "cannot unpack ${debs[0]}"
    [ -x "$work/root.new/usr/bin/restic" ] || die "the package holds no usr/bin/restic"
    got="$(restic_version "$work/root.new/usr/bin/restic")" \
        || die "the downloaded restic does not run on this machine"
    [[ "$got" == "$want_series".* ]] || die "the $next_release package has restic $got, expected $want_series.x"
    rm -rf "$work/root"
    mv "$work/root.new" "$work/root"
    rm -f "${debs[@]}"
fi

# Copy through a temporary name: DEST-FILE is either complete or untouched.
if ! cmp -s "$extracted" "$dest" 2>/dev/null; then
    mkdir -p -- "$(dirname -- "$dest")" || die "cannot create the folder of $dest"
    tmp_dest="$dest.tmp.$$"
    trap 'rm -f -- "$tmp_dest"' EXIT
    cp -- "$extracted" "$tmp_dest" && chmod 755 "$tmp_dest" && mv -f -- "$tmp_dest" "$dest" \
        || die "cannot write $dest"
fi
echo "fetch-restic: $dest is restic $(restic_version "$dest")" >&2
