"""Files out of a Debian package, for the data generators: the package is
fetched with `apt-get download` (the machine's own apt sources) and unpacked
with `dpkg-deb -x`; nothing is installed."""
import glob
import os
import shutil
import subprocess
import sys


def _download(spec, deb_dir):
    return subprocess.run(["apt-get", "download", spec], cwd=deb_dir,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unpack(package, work, wanted, version=None):
    """Returns WORK/deb/tree holding `package`'s files. Fetches and unpacks
    the package unless every path of `wanted` (relative to the tree) is
    there already. With `version`, that version is fetched; when the apt
    sources no longer offer it (a stable update replaced it), the current
    one is taken instead and a note goes to standard error."""
    deb_dir = os.path.join(work, "deb")
    tree = os.path.join(deb_dir, "tree")
    if all(os.path.exists(os.path.join(tree, path)) for path in wanted):
        return tree
    shutil.rmtree(deb_dir, ignore_errors=True)
    os.makedirs(deb_dir)
    if version is None or not _download(f"{package}={version}", deb_dir):
        if version is not None:
            print(f"note: {package} {version} is not offered; taking the current version",
                  file=sys.stderr)
        subprocess.run(["apt-get", "download", package], cwd=deb_dir, check=True,
                       stdout=subprocess.DEVNULL)
    debs = glob.glob(os.path.join(deb_dir, "*.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one {package} package, found {debs}")
    subprocess.run(["dpkg-deb", "-x", debs[0], tree], check=True)
    return tree
