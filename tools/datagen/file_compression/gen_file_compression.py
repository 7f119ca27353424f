#!/usr/bin/python3
"""The file compression workload's three tar archives and their digests.

  gen_file_compression.py [--fixture] <out dir> <digests.inc>

Writes <out dir>/file_compression_{binary,code,text}.tar, then
<out dir>.stamp, and <digests.inc>: the 24 reference digests as C string
literals, one a line. Entries 0-11 (compressed outputs) are all zero; entry
12 + i is the SHA-1 of job i's input, the bytes every decompression must
give back. Everything comes from a seeded generator and the word list
below, never from host files; members are sorted and carry fixed metadata,
so two runs write the same bytes. Full size is 12, 10 and 10 MiB, which
keeps a single-core iteration within a few seconds; --fixture writes about
1 MiB in all.
"""

import hashlib
import io
import os
import random
import sys
import tarfile

MiB = 1 << 20

# The input of each job, in the workload's table order.
JOB_INPUTS = ["binary", "code", "text", "code", "binary", "code", "text",
              "binary", "binary", "code", "text", "binary"]

WORDS = """
able about above across after again against air all almost along also always
among amount and animal answer any appear apply area argue around art ask away
back balance base basic bear beauty become before begin behind believe below
best better between beyond big bird black block blue board body book border
both bottom box branch break bridge bright bring broad brown build burn busy
call calm capital care carry case catch cause cell center certain chain chance
change charge check choose circle city claim class clean clear climb clock
close cloud coast cold collect colour common company compare complete control
copy corner cost count country course cover create cross crowd current cut
dark data deal deep degree depend design detail develop differ direct doctor
door double draw dream drive drop during early earth east edge effect effort
eight either else energy engine enough enter equal even event every exact
example except expect experience explain face fact fair fall family far farm
fast father feature field figure fill final find fine fire first fish five
floor flow follow force forest form forward four free fresh friend front full
garden gather general gentle glass gold good govern grass great green ground
group grow guard guess guide half hand happen hard head health hear heart heat
heavy help high hill history hold home hope horse hour house human hundred
idea inch include increase indicate industry inside instead interest iron
island join joint journey judge jump just keep kind king know labour lake land
language large last late laugh lead learn least leave length less letter level
light line list listen little live long look machine main major make market
mass match matter measure meet member memory metal middle might mile mind
minute mirror modern moment money month morning mother motion mountain move
music name nation natural near need network never night noise north note
number object ocean offer office often open order other paper part pass path
pattern people perhaps period person picture piece place plain plan plant play
point port position power present press price print problem process produce
program protect prove provide public pull push quality question quick quiet
radio rain raise range rather reach read ready reason record region remember
repeat reply report rest result return rich ride right ring rise river road
rock roll room root rope round rule safe sail salt same sand save scale school
science score season seat second section seed sense serve settle seven shape
share sharp shell shine ship shore short shoulder show side sight sign silver
simple single size skill sleep slow small smooth snow soft soil solve sound
south space speak special speed spend spread spring square stand star start
state station stay steam steel step stick still stone stop store story straight
strange stream street strong study subject success sudden summer supply
surface system table take teach team test thank thick thin think third though
thousand three through time together tone total touch toward track trade train
travel tree triangle trouble true turn under unit until upon usual valley value
vary view village visit voice wait walk wall warm watch water wave weather week
weight west wheel while white whole wide wild wind window winter wire wish
within wonder wood word work world write year yellow young
""".split()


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


# ---- binary-like members ------------------------------------------------

def machine_code(rng, size):
    """Code-like bytes: a small vocabulary of instruction-like sequences with
    literal bytes between them, compressible about two to three times."""
    vocabulary = [rng.randbytes(rng.randint(2, 7)) for _ in range(384)]
    tokens = rng.choices(vocabulary, k=size // 4)
    noise = rng.randbytes(size // 8)
    parts = []
    for i, token in enumerate(tokens):
        parts.append(token)
        if i % 6 == 0:
            parts.append(noise[i // 6 * 3:i // 6 * 3 + 3])
    return b"".join(parts)[:size]


def elf_member(rng, size):
    header = b"\x7fELF\x02\x01\x01\x00" + bytes(8) + b"\x02\x00\x3e\x00\x01\x00\x00\x00"
    table = b"".join(i.to_bytes(4, "little") + rng.randbytes(4) + bytes(8)
                     for i in range(min(256, size // 64)))
    body = header + table
    return (body + machine_code(rng, max(0, size - len(body))))[:size]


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


def binary_tar(rng, total):
    # A directory entry too: the workload's tar walk keeps regular members only.
    members = [("lib/", b"")] + list(signature_members(rng).items())
    used = sum(len(d) for _, d in members)
    low, high = (8 << 10, 96 << 10) if total < 4 * MiB else (128 << 10, 1536 << 10)
    index = 0
    while used < total:
        size = min(rng.randint(low, high), max(total - used, 1024))
        members.append((f"lib/module_{index:04d}.so", elf_member(rng, size)))
        used += size
        index += 1
    return tar_bytes(members)


# ---- code-like members --------------------------------------------------

def identifier(rng):
    return "_".join(rng.choices(WORDS, k=rng.randint(1, 3)))


def c_source(rng, size):
    lines = ["#include <stdio.h>", "#include <stdlib.h>", ""]
    used = 0
    while used < size:
        name, a, b = identifier(rng), identifier(rng), identifier(rng)
        body = [f"int {name}(int {a}, int {b}) {{",
                f"  int total = {rng.randint(0, 999)};",
                f"  for (int i = 0; i < {a}; ++i) {{",
                f"    total += {b} * i + {rng.randint(1, 64)};",
                "  }",
                f"  if (total > {rng.randint(100, 100000)}) return {a} - {b};",
                "  return total;", "}", ""]
        lines += body
        used += sum(len(l) + 1 for l in body)
    return "\n".join(lines).encode()[:size]


def python_source(rng, size):
    lines = ["import os", "import sys", ""]
    used = 0
    while used < size:
        name, arg = identifier(rng), identifier(rng)
        body = [f"def {name}({arg}, count={rng.randint(1, 50)}):",
                f"    \"\"\"{' '.join(rng.choices(WORDS, k=8))}.\"\"\"",
                "    result = []",
                "    for index in range(count):",
                f"        result.append({arg} * index + {rng.randint(0, 99)})",
                f"    return sorted(result)[:{rng.randint(1, 9)}]", ""]
        lines += body
        used += sum(len(l) + 1 for l in body)
    return "\n".join(lines).encode()[:size]


def js_source(rng, size):
    lines = ["'use strict';", ""]
    used = 0
    while used < size:
        name, arg = identifier(rng), identifier(rng)
        body = [f"function {name}({arg}) {{",
                f"  const items = [{', '.join(str(rng.randint(0, 999)) for _ in range(6))}];",
                f"  return items.map((x) => x * {arg} + {rng.randint(0, 9)}).filter(Boolean);",
                "}", f"module.exports.{name} = {name};", ""]
        lines += body
        used += sum(len(l) + 1 for l in body)
    return "\n".join(lines).encode()[:size]


def code_tar(rng, total):
    makers = [("c", c_source), ("py", python_source), ("js", js_source)]
    low, high = (4 << 10, 48 << 10) if total < 4 * MiB else (16 << 10, 256 << 10)
    members, used, index = [], 0, 0
    while used < total:
        ext, make = makers[index % 3]
        size = min(rng.randint(low, high), max(total - used, 512))
        members.append((f"src/{identifier(rng)}_{index:04d}.{ext}", make(rng, size)))
        used += size
        index += 1
    return tar_bytes(members)


# ---- text-like members --------------------------------------------------

def prose(rng, size):
    out, used = [], 0
    while used < size:
        sentence = " ".join(rng.choices(WORDS, k=rng.randint(6, 18)))
        sentence = sentence[0].upper() + sentence[1:] + ". "
        if rng.random() < 0.12:
            sentence += "\n\n"
        out.append(sentence)
        used += len(sentence)
    return "".join(out).encode()[:size]


def log_text(rng, size):
    out, used, t = [], 0, 1700000000
    levels = ["INFO", "INFO", "INFO", "WARN", "DEBUG", "ERROR"]
    while used < size:
        t += rng.randint(0, 5)
        line = (f"{t} {rng.choice(levels)} [{rng.choice(WORDS)}] "
                f"{' '.join(rng.choices(WORDS, k=rng.randint(3, 9)))} id={rng.randint(0, 99999)}\n")
        out.append(line)
        used += len(line)
    return "".join(out).encode()[:size]


def csv_text(rng, size):
    out = ["id,name,region,amount,count\n"]
    used, row = len(out[0]), 0
    while used < size:
        line = (f"{row},{rng.choice(WORDS)} {rng.choice(WORDS)},{rng.choice(WORDS)},"
                f"{rng.randint(0, 99999) / 100:.2f},{rng.randint(0, 500)}\n")
        out.append(line)
        used += len(line)
        row += 1
    return "".join(out).encode()[:size]


def text_tar(rng, total):
    makers = [("txt", prose), ("log", log_text), ("csv", csv_text)]
    low, high = (4 << 10, 48 << 10) if total < 4 * MiB else (32 << 10, 512 << 10)
    members, used, index = [], 0, 0
    while used < total:
        ext, make = makers[index % 3]
        size = min(rng.randint(low, high), max(total - used, 512))
        members.append((f"text/{rng.choice(WORDS)}_{index:04d}.{ext}", make(rng, size)))
        used += size
        index += 1
    return tar_bytes(members)


def main(argv):
    fixture = argv[1:2] == ["--fixture"]
    if fixture:
        argv = argv[1:]
    if len(argv) != 3:
        sys.exit(__doc__)
    out_dir, digests_path = argv[1], argv[2]
    sizes = ({"binary": 512 << 10, "code": 256 << 10, "text": 256 << 10} if fixture else
             {"binary": 12 * MiB, "code": 10 * MiB, "text": 10 * MiB})
    makers = {"binary": binary_tar, "code": code_tar, "text": text_tar}
    os.makedirs(out_dir, exist_ok=True)
    digests = {}
    for seed, kind in enumerate(["binary", "code", "text"]):
        data = makers[kind](random.Random(0x5EED0101 + seed), sizes[kind])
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
