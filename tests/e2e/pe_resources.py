"""Reads what a Windows program carries in its PE image: the resources of the .rsrc
directory, the version information (VS_VERSIONINFO), the DLLs it imports and the COFF
header facts that a release build fixes. Layouts:
https://learn.microsoft.com/windows/win32/debug/pe-format
https://learn.microsoft.com/windows/win32/menurc/vs-versioninfo"""

import struct
from dataclasses import dataclass, field

RT_VERSION = 16
RT_MANIFEST = 24


@dataclass
class PeImage:
    timestamp: int
    symbol_count: int
    resources: dict  # (type id, name id, language id) -> bytes
    imports: list  # names of the DLLs it imports, delay-loaded ones included


def read_pe(data: bytes) -> PeImage:
    assert data[:2] == b"MZ", "no DOS header"
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
    _, sections, timestamp, _, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x20B, "not PE32+"
    directory_count = struct.unpack_from("<I", data, optional + 108)[0]

    def directory_rva(index):
        return struct.unpack_from("<I", data, optional + 112 + index * 8)[0] if directory_count > index else 0

    resource_rva = directory_rva(2)

    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    resources = {}
    if resource_rva:
        base = offset(resource_rva)

        def walk(directory, path):
            named, ids = struct.unpack_from("<HH", data, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                    start = base + (name & 0x7FFFFFFF) + 2
                    name = data[start:start + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (name,))
                else:
                    data_rva, size = struct.unpack_from("<II", data, base + target)
                    resources[path + (name,)] = data[offset(data_rva):offset(data_rva) + size]

        walk(0, ())

    def text_at(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    imports = []
    # Import descriptors (20 bytes, the name's RVA at 12) and delay-load descriptors
    # (32 bytes, the name's RVA at 4), each table ended by a descriptor of zeros.
    for index, size, name_at in ((1, 20, 12), (13, 32, 4)):
        rva = directory_rva(index)
        while rva:
            descriptor = data[offset(rva):offset(rva) + size]
            if not any(descriptor):
                break
            imports.append(text_at(struct.unpack_from("<I", descriptor, name_at)[0]))
            rva += size
    return PeImage(timestamp, symbols, resources, imports)


def resources_of_type(image: PeImage, type_id: int) -> list:
    return [value for key, value in image.resources.items() if key[0] == type_id]


@dataclass
class VersionInfo:
    file_version: tuple
    product_version: tuple
    file_os: int
    file_type: int
    strings: dict = field(default_factory=dict)  # "040904b0" -> {name: value}
    translations: list = field(default_factory=list)  # [(language, code page)]


def _align(n):
    return (n + 3) & ~3


def _block(data, at):
    """One VS_VERSIONINFO-shaped node: (key, value bytes, is text, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = _align(key_end + 2)
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at:min(value_at + value_size, end)]
    children = []
    child = _align(value_at + value_size)
    while child < end:
        node = _block(data, child)
        children.append(node)
        child = _align(node[4])
    return key, value, is_text, children, end


def read_version_info(data: bytes) -> VersionInfo:
    key, fixed, _, children, _ = _block(data, 0)
    assert key == "VS_VERSION_INFO", key
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type, _, _,
     _) = struct.unpack("<13I", fixed)
    assert signature == 0xFEEF04BD, hex(signature)

    def parts(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    info = VersionInfo(parts(file_ms, file_ls), parts(product_ms, product_ls), file_os, file_type)
    for name, _, _, blocks, _ in children:
        if name == "StringFileInfo":
            for table, _, _, strings, _ in blocks:
                info.strings[table] = {
                    k: v.decode("utf-16-le").split("\0")[0] for k, v, _, _, _ in strings}
        elif name == "VarFileInfo":
            for _, value, _, _, _ in blocks:
                info.translations += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    return info
