#!/usr/bin/env python3.13
"""The Python workload's interpreter library and frozen-module table.

gen_library.py --library <library dir>
gen_library.py --frozen <frozen .cc> <frozen blob>

Copies the library of the interpreter that runs it (the host build of the
embedded 3.13, scripts/make-python3.13) without the parts that a
text-processing script never imports, and compiles the listed
standard-library modules into one blob of marshalled code objects with a C++
table that points into it. Must run under 3.13: the marshal format and the
bytecode belong to that version, and they are the same on every
architecture.
"""
import marshal
import os
import shutil
import sys

# The running interpreter's own library, not whatever "python3" is first
# on PATH.
SOURCE = sys._stdlib_dir
LEFT_OUT = {"test", "idlelib", "tkinter", "turtledemo", "lib2to3", "ensurepip", "pydoc_data",
            "lib-dynload", "dist-packages", "site-packages", "__pycache__"}

# Modules of the frozen table, in table order. A trailing ".*" takes every
# module of that package. Importing one runs only its compiled code:
# webbrowser and http.server start nothing, since the workload's audit hook
# refuses new processes and the interpreter has no socket module.
MODULES = """
__future__ __main__ _aix_support _android_support _collections_abc _colorize _compat_pickle
_compression _ios_support _opcode_metadata _osx_support _py_abc _pydatetime _pydecimal _pyrepl.*
_sitebuiltins _strptime _threading_local _weakrefset abc argparse ast asyncio.* base64 bdb
bisect bz2 calendar cmd code codecs codeop collections
concurrent concurrent.futures concurrent.futures._base concurrent.futures.process
concurrent.futures.thread contextlib contextvars copy copyreg csv
ctypes ctypes._aix ctypes._endian ctypes.macholib ctypes.macholib.dyld ctypes.macholib.dylib
ctypes.macholib.framework ctypes.util ctypes.wintypes curses curses.has_key dataclasses
datetime decimal difflib dis doctest email.* encodings encodings.aliases encodings.latin_1
encodings.mbcs encodings.utf_8 enum fnmatch fractions functools genericpath getopt gettext
glob gzip hashlib heapq hmac html html.entities http http.client http.server importlib
importlib._abc importlib._bootstrap importlib._bootstrap_external importlib.abc
importlib.machinery importlib.metadata importlib.metadata._adapters
importlib.metadata._collections importlib.metadata._functools importlib.metadata._itertools
importlib.metadata._meta importlib.metadata._text importlib.readers importlib.resources
importlib.resources._adapters importlib.resources._common importlib.resources._functional
importlib.resources._itertools importlib.resources.abc importlib.resources.readers
importlib.util inspect io ipaddress json json.decoder json.encoder json.scanner keyword
linecache locale logging lzma mimetypes multiprocessing.* ntpath numbers opcode operator os
pathlib pathlib._abc pathlib._local pdb pickle pkgutil platform plistlib posixpath pprint
py_compile pydoc pydoc_data pydoc_data.topics queue quopri random re re._casefix
re._compiler re._constants re._parser reprlib rlcompleter runpy secrets selectors shlex
shutil signal site socket socketserver ssl stat statistics string struct subprocess
sysconfig tarfile tempfile textwrap threading token tokenize traceback tracemalloc tty types
typing unittest.* urllib urllib.parse warnings weakref webbrowser xml xml.parsers
xml.parsers.expat xmlrpc xmlrpc.client zipfile zipfile._path zipfile._path.glob zipimport
""".split()
# Taken out of the packages above: the Windows console of the interactive
# shell and the MIME builders, which no script here imports.
NOT_FROZEN = {"_pyrepl.windows_console", "_pyrepl.windows_eventqueue", "email.mime"}


def source_of(name):
    """(path, is_package) of a module's source, or None when the library lacks it."""
    base = os.path.join(SOURCE, *name.split("."))
    if os.path.isfile(os.path.join(base, "__init__.py")):
        return os.path.join(base, "__init__.py"), True
    if os.path.isfile(base + ".py"):
        return base + ".py", False
    return None


def expand(names):
    table = []
    for name in names:
        if name.endswith(".*"):
            package = name[:-2]
            table.append(package)
            directory = os.path.join(SOURCE, *package.split("."))
            for root, dirs, files in os.walk(directory):
                dirs[:] = sorted(d for d in dirs if d not in LEFT_OUT and d != "tests"
                                 and os.path.isfile(os.path.join(root, d, "__init__.py")))
                prefix = ".".join([package] + os.path.relpath(root, directory).split(os.sep)
                                  if root != directory else [package])
                if root != directory:
                    table.append(prefix)
                for f in sorted(files):
                    if f.endswith(".py") and f != "__init__.py" and f != "__main__.py":
                        table.append(prefix + "." + f[:-3])
        elif name == "__main__" or source_of(name) is not None:
            table.append(name)
    return [n for n in table if not any(n == x or n.startswith(x + ".") for x in NOT_FROZEN)]


def copy_library(target):
    if os.path.exists(target):
        shutil.rmtree(target)
    for root, dirs, files in os.walk(SOURCE):
        relative = os.path.relpath(root, SOURCE)
        dirs[:] = sorted(d for d in dirs if d not in LEFT_OUT and not d.startswith("config-"))
        os.makedirs(os.path.join(target, relative), exist_ok=True)
        for f in sorted(files):
            if f.endswith(".py"):
                shutil.copyfile(os.path.join(root, f), os.path.join(target, relative, f))


def write_frozen(cc_path, blob_path):
    blob = bytearray()
    rows = []
    packages = 0
    for name in expand(MODULES):
        if name == "__main__":
            code, package = compile("", "<frozen __main__>", "exec"), False
        else:
            path, package = source_of(name)
            with open(path, "rb") as f:
                code = compile(f.read(), "<frozen %s>" % name, "exec", dont_inherit=True)
        data = marshal.dumps(code)
        while len(blob) % 16:
            blob.append(0)
        rows.append((name, len(blob), len(data), package))
        packages += package
        blob += data
    with open(blob_path, "wb") as f:
        f.write(blob)
    with open(cc_path, "w") as out:
        out.write("// Generated by tools/datagen/python/gen_library.py: %d modules, %d packages.\n"
                  % (len(rows), packages))
        out.write('#include "veltrix/workload/cpu/python_frozen_modules.h"\n\n')
        out.write('__asm__(".section .rodata\\n.balign 16\\n"\n'
                  '        "veltrix_python_frozen_blob:\\n.incbin \\"%s\\"\\n.previous\\n");\n'
                  % os.path.abspath(blob_path))
        out.write('extern "C" const unsigned char veltrix_python_frozen_blob[];\n\n')
        out.write("namespace veltrix {\n\nconst std::vector<FrozenModuleRecord>& python_frozen_records() {\n")
        out.write("  static const std::vector<FrozenModuleRecord> kRecords = {\n")
        for name, offset, size, package in rows:
            out.write('      {"%s", veltrix_python_frozen_blob + %d, %d, %s},\n'
                      % (name, offset, size, "true" if package else "false"))
        out.write("  };\n  return kRecords;\n}\n\n}  // namespace veltrix\n")


def main():
    if sys.version_info[:2] != (3, 13):
        sys.exit("gen_library.py: run it with the embedded interpreter's host build (3.13)")
    if sys.argv[1] == "--library":
        copy_library(sys.argv[2])
        with open(sys.argv[2] + ".stamp", "w") as f:
            f.write("done\n")
    else:
        write_frozen(sys.argv[2], sys.argv[3])


main()
