#!/usr/bin/env python3
"""Checks a compiled Windows resource file (.res) of the moravel executable.

Usage: check_res.py FILE.res

Reads the .res container directly (no Windows tools) and checks the icon
group, the version resource and the application manifest. Prints one line
per check and closes with "N passed, N failed"; exits non-zero on any failure.
"""

import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

ICON_GROUP_ID = 32512
ICON_SIZES = [32, 16, 24, 48, 64, 256]
NUMERIC_VERSION = (1, 1, 0, 0)
VERSION_STRINGS = {
    "FileVersion": "0.1.0",
    "ProductVersion": "0.1.0",
    "ProductName": "moravel",
    "FileDescription": "moravel",
    "CompanyName": "moravel",
}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Mismatch(Exception):
    pass


def _align4(n):
    return (n + 3) & ~3


def _read_id(data, pos):
    """A resource type or name: 0xFFFF then an ordinal, or a UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, pos + 2)
        return ordinal, pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def parse_res(data):
    """Returns {(type, name): [(language, bytes), ...]}."""
    resources = {}
    pos = 0
    while pos < len(data):
        if len(data) - pos < 8:
            raise Mismatch(f"truncated resource header at offset {pos}")
        data_size, header_size = struct.unpack_from("<II", data, pos)
        if header_size < 8 or pos + header_size + data_size > len(data):
            raise Mismatch(f"bad resource header at offset {pos}")
        rtype, p = _read_id(data, pos + 8)
        name, p = _read_id(data, p)
        p = _align4(p)
        _data_version, _flags, language = struct.unpack_from("<IHH", data, p)
        body = data[pos + header_size:pos + header_size + data_size]
        # The leading empty entry marks a 32-bit .res file.
        if not (rtype == 0 and name == 0 and data_size == 0):
            resources.setdefault((rtype, name), []).append((language, body))
        pos = _align4(pos + header_size + data_size)
    return resources


def one(resources, rtype, name, what):
    entries = resources.get((rtype, name))
    if not entries:
        raise Mismatch(f"{what} (type {rtype}, id {name}) is missing")
    if len(entries) != 1:
        raise Mismatch(f"{what} exists in {len(entries)} languages, expected one")
    return entries[0][1]


def check_icon_group(resources):
    group = one(resources, RT_GROUP_ICON, ICON_GROUP_ID, "icon group")
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if (reserved, kind) != (0, 1):
        raise Mismatch(f"icon group header is {reserved},{kind}, expected 0,1")
    if count != len(ICON_SIZES):
        raise Mismatch(f"icon group has {count} images, expected {len(ICON_SIZES)}")
    sizes = []
    for i in range(count):
        w, h, _colours, _res, _planes, bits, nbytes, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        w, h = w or 256, h or 256
        image = one(resources, RT_ICON, icon_id, f"icon image {icon_id}")
        if len(image) != nbytes:
            raise Mismatch(f"image {i + 1}: group says {nbytes} bytes, image has {len(image)}")
        if bits != 32:
            raise Mismatch(f"image {i + 1}: group says {bits} bits a pixel, expected 32")
        if not image.startswith(PNG_SIGNATURE) or image[12:16] != b"IHDR":
            raise Mismatch(f"image {i + 1} ({w} px) is not PNG-encoded")
        pw, ph, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
        if (depth, colour_type) != (8, 6):
            raise Mismatch(f"image {i + 1}: PNG is depth {depth}, colour type {colour_type};"
                           " expected 8-bit RGBA (32-bit)")
        if (pw, ph) != (w, h) or w != h:
            raise Mismatch(f"image {i + 1}: group says {w}x{h}, PNG is {pw}x{ph}")
        sizes.append(w)
    if sizes != ICON_SIZES:
        raise Mismatch(f"icon sizes are {sizes}, expected {ICON_SIZES}")


def _version_node(data, pos):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    p = _align4(key_end + 2)
    # Text values count UTF-16 units, binary values count bytes.
    nbytes = value_length * 2 if value_type == 1 else value_length
    value = data[p:p + nbytes]
    p = _align4(p + nbytes)
    children = []
    while p < end:
        child = _version_node(data, p)
        children.append(child)
        p = _align4(child[4])
    return key, value, value_type, children, end


def check_version(resources):
    data = one(resources, RT_VERSION, 1, "version resource")
    key, fixed, _type, children, _end = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise Mismatch(f"version resource root is {key!r}")
    if len(fixed) < 52 or struct.unpack_from("<I", fixed, 0)[0] != 0xFEEF04BD:
        raise Mismatch("version resource has no fixed file info")
    fms, fls, pms, pls = struct.unpack_from("<IIII", fixed, 8)
    file_version = (fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF)
    product_version = (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF)
    for what, got in (("file", file_version), ("product", product_version)):
        if got != NUMERIC_VERSION:
            raise Mismatch(f"numeric {what} version is {'.'.join(map(str, got))},"
                           f" expected {'.'.join(map(str, NUMERIC_VERSION))}")
    tables = [t for c in children if c[0] == "StringFileInfo" for t in c[3]]
    if len(tables) != 1:
        raise Mismatch(f"expected one string table, found {len(tables)}")
    strings = {}
    for k, v, vtype, _c, _e in tables[0][3]:
        text = v.decode("utf-16-le") if vtype == 1 else v.decode("latin-1")
        strings[k] = text.rstrip("\0")
    for k, want in VERSION_STRINGS.items():
        if k not in strings:
            raise Mismatch(f"version string {k} is missing")
        if strings[k] != want:
            raise Mismatch(f"version string {k} is {strings[k]!r}, expected {want!r}")


def check_manifest(resources):
    data = one(resources, RT_MANIFEST, 1, "application manifest")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        raise Mismatch(f"manifest is not well-formed XML: {e}") from None
    if root.tag != ASM + "assembly":
        raise Mismatch(f"manifest root is {root.tag}")
    # Exactly this element tree and nothing else: no execution level,
    # no display-scaling setting, no supported-OS list.
    expected_path = ["dependency", "dependentAssembly", "assemblyIdentity"]
    node = root
    for tag in expected_path:
        kids = list(node)
        if len(kids) != 1 or kids[0].tag != ASM + tag:
            found = ", ".join(k.tag.rpartition("}")[2] for k in kids) or "nothing"
            raise Mismatch(f"expected only <{tag}> inside <{node.tag.replace(ASM, '')}>,"
                           f" found {found}")
        node = kids[0]
    if list(node):
        raise Mismatch("<assemblyIdentity> must be empty")
    if dict(node.attrib) != COMMON_CONTROLS:
        raise Mismatch(f"dependency is {dict(node.attrib)}, expected {COMMON_CONTROLS}")


def main(argv):
    if len(argv) != 2:
        print("usage: check_res.py FILE.res", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
        resources = parse_res(data)
    except (OSError, Mismatch, struct.error) as e:
        print(f"FAIL reading {argv[1]}: {e}")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    for name, check in (("icon group 32512", check_icon_group),
                        ("version resource", check_version),
                        ("application manifest", check_manifest)):
        try:
            check(resources)
        except (Mismatch, struct.error, UnicodeDecodeError) as e:
            failed += 1
            print(f"FAIL {name}: {e}")
        else:
            passed += 1
            print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
