#!/usr/bin/python3
"""The file compression workload's three tar archives and their digests.

  gen_file_compression.py [--fixture] [--work WORK] <out dir> <digests.inc>

Writes <out dir>/file_compression_{binary,code,text}.tar, then
<out dir>.stamp, and <digests.inc>: the 24 reference digests as C string
literals, one a line. Entries 0-11 (compressed outputs) are all zero; entry
12 + i is the SHA-1 of job i's input, the bytes every decompression must
give back.

The members are real files out of pinned Debian packages (apt-get download
and dpkg-deb -x below WORK, default <out dir>/../work; an unpacked package is
reused): the binary archive holds the programs of coreutils and binutils
beside one small sample per signature rule, the code archive jquery-ui's
and Go's sources, the text archive fortunes, word lists, reference tables
and Debian's and GNU's documents as plain text (gzip-compressed files are
stored decompressed). Each archive takes its candidates in a fixed order and
keeps each one that still fits its size; members are sorted and carry fixed
metadata, so the same packages give the same bytes. Full size is 12, 10 and
10 MiB; --fixture writes about 1 MiB in all.
"""

import gzip
import hashlib
import io
import os
import random
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import debian_package  # noqa: E402

MiB = 1 << 20

# The input of each job, in the workload's table order.
JOB_INPUTS = ["binary", "code", "text", "code", "binary", "code", "text",
              "binary", "binary", "code", "text", "binary"]

# Package, pinned version, and a file that shows it is unpacked.
PACKAGES = {
    "coreutils": ("9.1-1", "usr/bin/ls"),
    "binutils-x86-64-linux-gnu": ("2.40-2", "usr/bin/x86_64-linux-gnu-objdump"),
    "libjs-jquery-ui": ("1.13.2+dfsg-1", "usr/share/javascript/jquery-ui/ui/widget.js"),
    "golang-1.19-src": ("1.19.8-2", "usr/share/go-1.19/src/fmt/print.go"),
    "fortunes": ("1:1.99.1-7.3", "usr/share/games/fortunes/computers"),
    "miscfiles": ("1.5+dfsg-4", "usr/share/dict/web2"),
    "debian-policy": ("4.6.2.0", "usr/share/doc/debian-policy/policy.txt.gz"),
    "gnu-standards": ("2022.03.23-0.1", "usr/share/doc/gnu-standards/standards.text.gz"),
}


def tar_bytes(members):
    """A GNU tar of (name, bytes) pairs, sorted by name, fixed metadata."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data in sorted(members):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            info.mode = 0o644
            if name.endswith("/"):  # a directory entry, no data
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            info.uid = info.gid = 1000
            info.uname = info.gname = "veltrix"
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


# ---- signature samples --------------------------------------------------

def machine_code(rng, size):
    """Filler for the signature samples: a small vocabulary of
    instruction-like sequences with literal bytes between them."""
    vocabulary = [rng.randbytes(rng.randint(2, 7)) for _ in range(384)]
    tokens = rng.choices(vocabulary, k=size // 4)
    noise = rng.randbytes(size // 8)
    parts = []
    for i, token in enumerate(tokens):
        parts.append(token)
        if i % 6 == 0:
            parts.append(noise[i // 6 * 3:i // 6 * 3 + 3])
    return b"".join(parts)[:size]


def ole(rng, text_wide):
    return (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(24) + rng.randbytes(480)
            + text_wide.encode("utf-16-le") + machine_code(rng, 8192))


def signature_members(rng):
    """One member per rule, each carrying that rule's signature only."""
    nested = tar_bytes([("bundle/readme.txt", b"nested bundle\n" * 40)])
    iso = bytearray(40960)
    iso[32769:32774] = b"CD001"
    iso[36000:36011] = b"AUTORUN.INF"
    return {
        "media/photo.jpg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + rng.randbytes(12000),
        "docs/manual.pdf": b"%PDF-1.7\n" + machine_code(rng, 20000) + b"\n%%EOF\n",
        "scripts/setup.rb": b"#!/usr/bin/env ruby\nputs 'setup'\n" * 30,
        "archives/bundle.tar": nested,
        "scripts/update.au3": b"; AutoIt Version: 3.0\nRun(\"notepad.exe\")\n" * 20,
        "bin/stub_e.exe": b"MZ\x90\x00\x03\x00\x00\x00" + machine_code(rng, 6000) + b".enigma1" + bytes(64),
        "docs/invoice.pdf": b"%PDF-1.4\n" + machine_code(rng, 9000) + b"/URI (http://invoice.example)\n",
        "data/blob.bin": b"\x89HID\r\n" + rng.randbytes(5000),
        "docs/report.doc": ole(rng, "IEUser"),
        "images/disc.iso": bytes(iso),
        "links/desktop.lnk": b"L\x00\x00\x00\x01\x14\x02\x00" + rng.randbytes(700),
        "scripts/run.sh": b"#!/bin/sh\necho payload | base64 -d > /tmp/x\n" * 10,
        "bin/agent": b"\x7fELF\x02\x01\x01\x09" + machine_code(rng, 7000) + b"minitor-agent\x00",
        "docs/consent.pdf": b"%PDF-1.5\n" + machine_code(rng, 7000) + b"/oauth2/authorize?client=1\n",
        "cad/part.fas": b"\r\n FAS4-FILE ; compiled\n" + ole(rng, "drawing"),
        "notes/book.one": (b"\xe4\x52\x5c\x7b\x8c\xd8\xa7\x4d\xae\xb1\x53\x78\xd0\x29\x96\xd3"
                           + rng.randbytes(3000) + b"C:\\src\\tool\\obj\\Release\\tool.pdb"),
        "docs/form.doc": ole(rng, "SpecialistRepack"),
        "bin/stub_v.exe": b"MZP\x00\x02\x00\x00\x00" + machine_code(rng, 6000) + b".vmp0\x00\x00\x00",
        "images/banner.gif": b"GIF89a" + rng.randbytes(4000) + b"<?php system($_GET['c']); ?>",
    }


# ---- real files ----------------------------------------------------------

def package_files(package, work):
    """(path in the package, bytes) of every regular file, sorted by path."""
    version, marker = PACKAGES[package]
    tree = debian_package.unpack(package, os.path.join(work, package), [marker], version)
    files = []
    for root, dirs, names in os.walk(tree):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                files.append((os.path.relpath(path, tree), f.read()))
    return sorted(files)


def tar_cost(data):
    """Bytes a member takes in the tar: its header and its padded data."""
    return 512 + (len(data) + 511) // 512 * 512


def fill(candidates, budget, members=()):
    """`members` and then every candidate that still fits in a tar of
    `budget` bytes."""
    chosen = list(members)
    used = sum(tar_cost(d) for _, d in chosen)
    for name, data in candidates:
        if used + tar_cost(data) <= budget:
            chosen.append((name, data))
            used += tar_cost(data)
    return chosen


def with_directories(members):
    """The members and a directory entry for each of their parents, as a tar
    of a directory tree has."""
    directories = set()
    for name, _ in members:
        parts = name.split("/")[:-1]
        for k in range(1, len(parts) + 1):
            directories.add("/".join(parts[:k]) + "/")
    return list(members) + [(d, b"") for d in sorted(directories)]


def binary_tar(work, total):
    rng = random.Random(0x5EED0101)
    programs = [(name, data) for package in ("coreutils", "binutils-x86-64-linux-gnu")
                for name, data in package_files(package, work) if data[:4] == b"\x7fELF"]
    return tar_bytes(with_directories(fill(sorted(programs), total,
                                           signature_members(rng).items())))


def code_tar(work, total):
    # jquery-ui's modules, not its bundles (which repeat them), then Go's
    # library and tools.
    scripts = [(name, data) for name, data in package_files("libjs-jquery-ui", work)
               if name.endswith(".js") and not name.endswith(".min.js")
               and not name.endswith("/jquery-ui.js")]
    sources = [(name, data) for name, data in package_files("golang-1.19-src", work)
               if name.endswith((".go", ".c", ".h", ".s")) and "/testdata/" not in name]
    return tar_bytes(with_directories(fill(scripts + sources, total)))


def text_tar(work, total):
    texts = []
    for package in ("fortunes", "miscfiles", "debian-policy", "gnu-standards"):
        for name, data in package_files(package, work):
            if name.endswith(".gz"):
                name, data = name[:-3], gzip.decompress(data)
            if name.endswith((".pdf", ".dvi", ".epub", ".png")) or b"\0" in data:
                continue  # documents in binary formats, the fortune indexes
            texts.append((name, data))
    return tar_bytes(with_directories(fill(sorted(texts), total)))


def main(argv):
    args = argv[1:]
    fixture = "--fixture" in args
    if fixture:
        args.remove("--fixture")
    work = None
    if "--work" in args:
        at = args.index("--work")
        work = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    out_dir, digests_path = args
    if work is None:
        work = os.path.join(os.path.dirname(os.path.abspath(out_dir)), "work")
    sizes = ({"binary": 512 << 10, "code": 256 << 10, "text": 256 << 10} if fixture else
             {"binary": 12 * MiB, "code": 10 * MiB, "text": 10 * MiB})
    makers = {"binary": binary_tar, "code": code_tar, "text": text_tar}
    os.makedirs(out_dir, exist_ok=True)
    digests = {}
    for kind in ["binary", "code", "text"]:
        data = makers[kind](work, sizes[kind])
        with open(os.path.join(out_dir, f"file_compression_{kind}.tar"), "wb") as f:
            f.write(data)
        digests[kind] = hashlib.sha1(data).digest()
    lines = ['"' + "\\x00" * 20 + '",' for _ in JOB_INPUTS]
    lines += ['"' + "".join(f"\\x{b:02x}" for b in digests[kind]) + '",' for kind in JOB_INPUTS]
    with open(digests_path, "w") as f:
        f.write("// Generated by gen_file_compression.py: the 24 reference digests.\n")
        f.write("\n".join(lines) + "\n")
    with open(out_dir + ".stamp", "w") as f:
        f.write("done\n")


if __name__ == "__main__":
    main(sys.argv)
