#!/usr/bin/python3
"""Reads the version resource (and the icon) of Windows programs and DLLs
straight from their PE files, the way GetFileVersionInfo finds them: the
resource directory's RT_VERSION entry, its VS_FIXEDFILEINFO and the strings
of its StringFileInfo.

test_version_info.py --version X.Y.Z --company NAME --product NAME
                     [--require FILENAME]... [--file PATH DESCRIPTION ON|OFF]...
"""
import argparse
import os
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


class PeError(Exception):
    pass


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("not an MZ file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", d, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", d, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.resource_rva, self.resource_size = struct.unpack_from("<II", d, directories + 2 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", d, table + i * 40 + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise PeError("RVA %#x outside every section" % rva)

    def resources(self):
        """{(type, name, language): bytes} for every resource with a numeric
        type (names as numbers or strings)."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)
        d = self.data

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", d, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", d, base + directory + 16 + i * 8)
                if name & 0x80000000:
                    length = struct.unpack_from("<H", d, base + (name & 0x7FFFFFFF))[0]
                    start = base + (name & 0x7FFFFFFF) + 2
                    name = d[start:start + 2 * length].decode("utf-16-le")
                yield name, target

        found = {}
        for kind, names in entries(0):
            for name, languages in entries(names & 0x7FFFFFFF):
                for language, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", d, base + leaf)
                    start = self.offset(rva)
                    found[(kind, name, language)] = d[start:start + size]
        return found


def align4(n):
    return (n + 3) & ~3


def parse_block(data, start):
    """One node of the version tree: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, start)
    end = start + length
    position = start + 6
    key_end = position
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[position:key_end].decode("utf-16-le")
    position = align4(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_bytes]
    position = align4(position + value_bytes)
    children = []
    while position < end:
        child = parse_block(data, position)
        children.append(child)
        position = align4(child[3])
    return key, value, children, end


def version_info(blob):
    key, fixed, children, _ = parse_block(blob, 0)
    if key != "VS_VERSION_INFO":
        raise PeError("the version resource's key is %r" % key)
    signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed, 0)
    file_type = struct.unpack_from("<I", fixed, 36)[0]  # dwFileType
    if signature != 0xFEEF04BD:
        raise PeError("no VS_FIXEDFILEINFO signature")
    numbers = lambda high, low: (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    strings, translations = {}, []
    for child_key, value, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table, _, items, _ in grandchildren:
                strings[table] = {item[0]: item[1].decode("utf-16-le").rstrip("\0") for item in items}
        elif child_key == "VarFileInfo":
            for var_key, var_value, _, _ in grandchildren:
                if var_key == "Translation":
                    translations += [struct.unpack_from("<HH", var_value, i) for i in range(0, len(var_value), 4)]
    return {"file": numbers(ms, ls), "product": numbers(pms, pls), "type": file_type,
            "strings": strings, "translations": translations}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--company", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--require", action="append", default=[])
    parser.add_argument("--file", nargs=3, action="append", default=[], metavar=("PATH", "DESCRIPTION", "ICON"))
    args = parser.parse_args()

    failures = []
    numbers = tuple(int(n) for n in (args.version.split(".") + ["0", "0", "0"])[:4])
    checked = set()
    for path, description, icon in args.file:
        name = os.path.basename(path)
        checked.add(name)
        problems = []
        try:
            resources = PeFile(path).resources()
            versions = [blob for (kind, _, _), blob in resources.items() if kind == RT_VERSION]
            if len(versions) != 1:
                raise PeError("%d version resources" % len(versions))
            info = version_info(versions[0])
            if info["file"] != numbers or info["product"] != numbers:
                problems.append("version numbers %s / %s, expected %s" % (info["file"], info["product"], numbers))
            expected_type = 1 if name.lower().endswith(".exe") else 2  # VFT_APP, VFT_DLL
            if info["type"] != expected_type:
                problems.append("file type %d, expected %d" % (info["type"], expected_type))
            if len(info["strings"]) != 1:
                raise PeError("string tables %s" % sorted(info["strings"]))
            (table, strings), = info["strings"].items()
            language, codepage = int(table[:4], 16), int(table[4:], 16)
            if (language, codepage) not in info["translations"]:
                problems.append("string table %s is not among the translations %s" % (table, info["translations"]))
            expected = {
                "CompanyName": args.company,
                "FileDescription": description,
                "FileVersion": ".".join(map(str, numbers)),
                "InternalName": os.path.splitext(name)[0],
                "OriginalFilename": name,
                "ProductName": args.product,
                "ProductVersion": args.version,
            }
            for key, value in expected.items():
                if strings.get(key) != value:
                    problems.append("%s is %r, expected %r" % (key, strings.get(key), value))
            if not strings.get("LegalCopyright", "").strip():
                problems.append("no LegalCopyright")
            groups = [blob for (kind, _, _), blob in resources.items() if kind == RT_GROUP_ICON]
            if icon == "ON":
                icon_ids = {n for (kind, n, _) in resources if kind == RT_ICON}
                if not groups:
                    problems.append("no icon")
                for group in groups:
                    count = struct.unpack_from("<H", group, 4)[0]
                    for i in range(count):
                        if struct.unpack_from("<H", group, 6 + i * 14 + 12)[0] not in icon_ids:
                            problems.append("an icon group names a missing image")
            print("%s: %s, %s" % (name, table, ", ".join("%s=%s" % item for item in sorted(strings.items()))))
        except (PeError, OSError, struct.error, KeyError, ValueError) as e:
            problems.append(str(e))
        for problem in problems:
            failures.append("%s: %s" % (name, problem))
    for name in args.require:
        if name not in checked:
            failures.append("%s: not registered with quillora_version_info()" % name)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
