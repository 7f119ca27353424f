# vfs.py: file access over the program's virtual file system.
# Builds the module "vfs" from the built-in "_vfs" and registers it, so that
# the workload script and the notes package reach the volume without the
# host's disk.
import sys as _sys
import types as _types
import _vfs as _native


def _build():
    module = _types.ModuleType("vfs")

    class File:
        """A file of the volume; text mode decodes and encodes UTF-8."""

        def __init__(self, path, mode="r"):
            self.path = path
            self.binary = "b" in mode
            self.handle = _native.open(path, "r" if mode.startswith("r") else "w")

        def read(self):
            data = _native.read(self.handle, -1)
            return data if self.binary else data.decode("utf-8")

        def write(self, data):
            if not self.binary:
                data = data.encode("utf-8")
            written = _native.write(self.handle, data)
            if written != len(data):
                raise OSError("%s: short write" % self.path)
            return written

        def close(self):
            if self.handle is not None:
                _native.close(self.handle)
                self.handle = None

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            self.close()
            return False

    def open(path, mode="r"):
        return File(path, mode)

    def read_text(path):
        with File(path) as f:
            return f.read()

    def write_text(path, text):
        with File(path, "w") as f:
            f.write(text)

    def listdir(path):
        directory = _native.dir_open(path)
        try:
            return sorted(_native.dir_list(directory))
        finally:
            _native.dir_close(directory)

    def makedirs(path):
        # The first component names the mount, which always exists.
        parts = [p for p in path.split("/") if p]
        current = "/" + parts[0]
        for part in parts[1:]:
            current += "/" + part
            if not _native.is_dir(current):
                _native.dir_create(current)

    module.File = File
    module.open = open
    module.read_text = read_text
    module.write_text = write_text
    module.listdir = listdir
    module.makedirs = makedirs
    module.exists = _native.exists
    module.is_dir = _native.is_dir
    module.is_file = _native.is_file
    module.file_size = _native.file_size
    return module


if "vfs" not in _sys.modules:
    _sys.modules["vfs"] = _build()
vfs = _sys.modules["vfs"]
