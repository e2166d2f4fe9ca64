#!/usr/bin/env python3
"""Writes a deterministic toolchain archive for the install benchmarks, with the
toolchain's program of both platforms in it (bin/quillet and bin/quillet.exe), so
that one file serves the native and the Windows install; the folder's index lists it
under both targets' names (hard links of one file).

Kinds:
  realistic  20,000 files of 1 to 50 KiB (112 MB zipped, 256 MB unpacked), in
             200 folders of three levels. Sizes are log-uniform, as the sizes in a
             real program tree are roughly log-normal (many small sources and
             headers, fewer large binaries). The content is chosen by file, in the
             proportions of a documentation toolchain's tree: 64 in 100 are text
             (scripts, templates, headers, docs: lines of words of a vocabulary of
             2,000 drawn by Zipf's law, which deflate takes to 35 %, and on which
             inflate works hardest, copying many short matches), 28 in 100 are
             machine code alike (bytes drawn from 24 values of skewed frequency:
             deflate takes them to 45 %, with Huffman codes and few matches), 8
             in 100 are incompressible (images, fonts, already compressed data:
             random bytes, which deflate stores in raw blocks). Deflated at level
             6, the level zip tools use by default.
  uniform    FILES files of SIZE KiB each, every other one random and the others
             one repeated line of text, which deflate takes to almost nothing (so
             the archive is about half the unpacked size), deflated at level 1:
             the bulk data case, where reading and writing dominate.

Usage: bench_archive.py ARCHIVE realistic|uniform [FILES SIZE_KIB]
"""
import random
import sys
import zipfile

PROGRAM = b"#!/bin/sh\necho quillet bench toolchain\n"


def vocabulary(rng):
    letters = "etaoinshrdlcumwfgypbvkjxqz_"
    return [("".join(rng.choices(letters, k=rng.randint(2, 11)))).encode() for _ in range(2000)]


def text(rng, words, size):
    out = bytearray()
    while len(out) < size:
        line = b" ".join(rng.choices(words, cum_weights=ZIPF, k=rng.randint(3, 14)))
        out += b"    " * rng.randint(0, 3) + line + b";\n"
    return bytes(out[:size])


# Words are drawn as in natural text and in code, by Zipf's law: the word of rank r
# with a weight of 1/r.
ZIPF = []
for _rank in range(1, 2001):
    ZIPF.append((ZIPF[-1] if ZIPF else 0) + 1 / _rank)

# 24 byte values, each about 0.6 times as frequent as the one before it.
_CODE_VALUES = bytes([0x00, 0xFF, 0x48, 0x89, 0x8B, 0x0F, 0xE8, 0x24, 0x45, 0x4C, 0x85, 0xC0,
                      0x74, 0x75, 0x83, 0x01, 0x10, 0x08, 0x20, 0x40, 0xC3, 0x5D, 0x41, 0x31])


def _code_table():
    table = bytearray(256)
    weights = [int(100 * 0.6**i) + 1 for i in range(len(_CODE_VALUES))]
    cut = [0]
    for w in weights:
        cut.append(cut[-1] + w)
    scale = 256 / cut[-1]
    j = 0
    for byte in range(256):
        while j < len(weights) - 1 and byte >= cut[j + 1] * scale:
            j += 1
        table[byte] = _CODE_VALUES[j]
    return bytes(table)


CODE_TABLE = _code_table()


def code(rng, size):
    return rng.randbytes(size).translate(CODE_TABLE)


def write_realistic(path):
    rng = random.Random(40)
    words = vocabulary(rng)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        archive.writestr("bin/quillet", PROGRAM)
        archive.writestr("bin/quillet.exe", PROGRAM)
        for i in range(20_000 - 2):
            size = int(1024 * 50 ** rng.random())
            kind = rng.random()
            if kind < 0.64:
                data, suffix = text(rng, words, size), "txt"
            elif kind < 0.92:
                data, suffix = code(rng, size), "bin"
            else:
                data, suffix = rng.randbytes(size), "dat"
            archive.writestr(f"lib/{i % 8}/{i // 8 % 25:02}/f{i:05}.{suffix}", data)


def write_uniform(path, files, size_kib):
    rng = random.Random(41)
    size = size_kib * 1024
    page = (b"the quick brown fox jumps over the lazy toolchain 0123456789\n" * (size // 60 + 1))[:size]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("bin/quillet", PROGRAM)
        archive.writestr("bin/quillet.exe", PROGRAM)
        for i in range(files - 2):
            data = rng.randbytes(size) if i % 2 else page
            archive.writestr(f"lib/{i // 100:02}/file{i:05}.dat", data)


def main():
    path, kind = sys.argv[1], sys.argv[2]
    if kind == "realistic":
        write_realistic(path)
    elif kind == "uniform":
        write_uniform(path, int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(f"bench_archive.py: unknown kind {kind!r}")


if __name__ == "__main__":
    main()
