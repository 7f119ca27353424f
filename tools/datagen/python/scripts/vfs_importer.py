# vfs_importer.py: imports Python sources from the volume.
# Modules that the frozen table lacks come from the library copy, the notes
# package from its folder; nothing is read from the host's disk and nothing
# compiled is written.
import sys as _sys


class VFSImporter:
    """A meta-path finder and loader over folders of the volume."""

    def __init__(self, roots):
        self.roots = list(roots)

    def _locate(self, fullname, path):
        relative = fullname.rpartition(".")[2] if path else fullname.replace(".", "/")
        folders = list(path) if path else self.roots
        for folder in folders:
            if not isinstance(folder, str) or not (folder + "/").startswith("/workload/"):
                continue
            package = "%s/%s/__init__.py" % (folder, relative)
            if vfs.is_file(package):
                return package, True
            module = "%s/%s.py" % (folder, relative)
            if vfs.is_file(module):
                return module, False
        return None, False

    def find_spec(self, fullname, path=None, target=None):
        import importlib.util
        origin, package = self._locate(fullname, path)
        if origin is None:
            return None
        spec = importlib.util.spec_from_loader(fullname, self, origin=origin, is_package=package)
        spec.has_location = True
        if package:
            spec.submodule_search_locations = [origin.rpartition("/")[0]]
        return spec

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        origin = module.__spec__.origin
        module.__file__ = origin
        code = compile(vfs.read_text(origin), origin, "exec", dont_inherit=True)
        exec(code, module.__dict__)


# Run once per thread index as well: install the finder only once.
if not any(type(f).__name__ == "VFSImporter" for f in _sys.meta_path):
    _sys.meta_path.append(VFSImporter(["/workload", "/workload/python3.13"]))
