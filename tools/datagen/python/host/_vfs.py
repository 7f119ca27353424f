"""The built-in "_vfs" for a run under a standalone interpreter: volume
paths "/workload/..." map to a host folder (VELTRIX_VFS_ROOT)."""
import builtins as _builtins
import os

_ROOT = os.environ["VELTRIX_VFS_ROOT"]


def _host(path):
    if not path.startswith("/workload/"):
        raise OSError("%s: No such file or directory" % path)
    return os.path.join(_ROOT, path[len("/workload/"):])


def open(path, mode):
    try:
        return _builtins.open(_host(path), "rb" if mode.startswith("r") else "w+b")
    except OSError:
        raise OSError("%s: No such file or directory" % path)


def close(f):
    f.close()


def read(f, n):
    return f.read() if n < 0 else f.read(n)


def write(f, data):
    return f.write(data)


def exists(path):
    return path.startswith("/workload/") and os.path.exists(_host(path))


def is_dir(path):
    return path.startswith("/workload/") and os.path.isdir(_host(path))


def is_file(path):
    return path.startswith("/workload/") and os.path.isfile(_host(path))


def dir_open(path):
    if not is_dir(path):
        raise OSError("No such file or directory")
    return [os.listdir(_host(path))]


def dir_list(d):
    entries, d[0] = d[0], []
    return entries


def dir_close(d):
    pass


def dir_create(path):
    os.mkdir(_host(path))


def file_size(path):
    return os.path.getsize(_host(path))
