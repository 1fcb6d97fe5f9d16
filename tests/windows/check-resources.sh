#!/usr/bin/env bash
# Compiles the Windows resources of the executable and checks what ends up in
# them: icon group, version resource, manifest, and the bundle-type section.
# Needs x86_64-w64-mingw32-windres (binutils-mingw-w64-x86-64) and python3;
# uses clang++ to build the bundle-type object for both Windows ABIs when it
# is there, the host g++ otherwise.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
win="$root/host/platform/windows"
windres="${WINDRES:-x86_64-w64-mingw32-windres}"

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }

if ! command -v "$windres" >/dev/null; then
    echo "FAIL $windres not found (install binutils-mingw-w64-x86-64)"
    echo "0 passed, 1 failed"
    exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# windres runs the C preprocessor over the script; without the cross gcc the
# host's cpp does as well, since the script includes no headers.
pp=()
if ! command -v x86_64-w64-mingw32-gcc >/dev/null; then
    pp=(--preprocessor=cpp)
fi

compile_rc() {  # compile_rc DIR OUT.res
    (cd "$1" && "$windres" "${pp[@]}" -J rc -O res -i moravel.rc -o "$2") 2>&1
}

# --- the checked-in icons are what the generator makes ---------------------
gen="$tmp/gen"
if python3 "$root/scripts/make-icons.py" "$gen" >/dev/null; then
    stale=""
    for f in host/platform/windows/icons/icon-{32,16,24,48,64,256}.png \
             host/platform/windows/icons/icon.ico host/manifest/window_icon.cpp; do
        cmp -s "$gen/$f" "$root/$f" || stale="$stale $f"
    done
    if [ -z "$stale" ]; then
        pass "checked-in icons match scripts/make-icons.py"
    else
        fail "out of date, rerun scripts/make-icons.py:$stale"
    fi
else
    fail "scripts/make-icons.py failed"
fi

# --- the real resources ----------------------------------------------------
res="$tmp/moravel.res"
if out="$(compile_rc "$win" "$res")"; then
    pass "moravel.rc compiles"
    check_out="$(python3 "$here/check_res.py" "$res")"
    while IFS= read -r line; do
        case "$line" in
            "ok   "*) pass "${line#ok   }" ;;
            "FAIL "*) fail "${line#FAIL }" ;;
        esac
    done <<<"$check_out"
else
    fail "moravel.rc does not compile: $out"
fi

# --- the checker notices each kind of mismatch -----------------------------
# Each case changes one copy of the sources and names the text that the
# checker's complaint must contain.
mutate_case() {  # mutate_case NAME EXPECTED-TEXT COMMAND...
    local name="$1" expect="$2"
    shift 2
    local dir="$tmp/case"
    rm -rf "$dir"
    mkdir -p "$dir/icons"
    cp "$win/moravel.rc" "$win/moravel.exe.manifest" "$dir/"
    cp "$win/icons/icon.ico" "$dir/icons/"
    if ! (cd "$dir" && "$@"); then
        fail "mismatch case '$name': could not prepare it"
        return
    fi
    local o
    if ! o="$(compile_rc "$dir" "$dir/m.res")"; then
        fail "mismatch case '$name': does not compile: $o"
        return
    fi
    if o="$(python3 "$here/check_res.py" "$dir/m.res")"; then
        fail "mismatch case '$name' passed the checker"
    elif ! grep -qF -- "$expect" <<<"$o"; then
        fail "mismatch case '$name': expected a complaint containing '$expect', got: $o"
    else
        pass "mismatch case '$name' is reported"
    fi
}

swap_ico_entries() {  # the directory lists 32 first; put 16 first
    python3 - icons/icon.ico <<'PY'
import sys
p = sys.argv[1]
d = bytearray(open(p, "rb").read())
a, b = d[6:22], d[22:38]
d[6:22], d[22:38] = b, a
open(p, "wb").write(d)
PY
}

mutate_case "icon group id" "icon group (type 14, id 32512) is missing" \
    sed -i 's/^32512 ICON/1 ICON/' moravel.rc
mutate_case "icon order" "icon sizes are [16, 32," swap_ico_entries
mutate_case "numeric version" "numeric file version is 1.2.0.0" \
    sed -i 's/^FILEVERSION 1,1,0,0/FILEVERSION 1,2,0,0/' moravel.rc
mutate_case "version string" "version string ProductVersion is '1.1.0'" \
    sed -i 's/"ProductVersion", "0.1.0"/"ProductVersion", "1.1.0"/' moravel.rc
mutate_case "missing version string" "version string CompanyName is missing" \
    sed -i '/"CompanyName"/d' moravel.rc
mutate_case "execution level in manifest" "found dependency, trustInfo" \
    sed -i 's|</assembly>|<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges><requestedExecutionLevel level="asInvoker" uiAccess="false"/></requestedPrivileges></security></trustInfo></assembly>|' moravel.exe.manifest
mutate_case "public key token" "'publicKeyToken': '0000000000000000'" \
    sed -i 's/6595b64144ccf1df/0000000000000000/' moravel.exe.manifest

# --- the bundle-type section -----------------------------------------------
check_section() {  # check_section LABEL OBJDUMP OBJECT
    local dump
    dump="$("$2" -s -j .bndltyp "$3" 2>&1)"
    if grep -q '554e4b00 ' <<<"$dump"; then
        pass "bundle type section ($1) holds \"UNK\""
    else
        fail "bundle type section ($1) does not hold \"UNK\": $dump"
    fi
}
if command -v clang++ >/dev/null; then
    # Both branches of the source: GCC attributes (MinGW) and MSVC pragmas.
    for target in x86_64-w64-mingw32 x86_64-pc-windows-msvc; do
        obj="$tmp/bundle_type-$target.o"
        if o="$(clang++ --target="$target" -std=c++20 -Wall -Werror -c "$win/bundle_type.cpp" -o "$obj" 2>&1)"; then
            check_section "$target" x86_64-w64-mingw32-objdump "$obj"
        else
            fail "bundle_type.cpp does not compile for $target: $o"
        fi
    done
else
    obj="$tmp/bundle_type.o"
    if o="$(g++ -std=c++20 -Wall -Werror -c "$win/bundle_type.cpp" -o "$obj" 2>&1)"; then
        check_section "host g++" objdump "$obj"
    else
        fail "bundle_type.cpp does not compile: $o"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
