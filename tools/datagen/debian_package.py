"""Files out of a Debian package, for the data generators: the package is
fetched with `apt-get download` (the machine's own apt sources) and unpacked
with `dpkg-deb -x`; nothing is installed."""
import glob
import os
import shutil
import subprocess
import sys


def unpack(package, work, wanted):
    """Returns WORK/deb/tree holding `package`'s files. Fetches and unpacks
    the package unless every path of `wanted` (relative to the tree) is
    there already."""
    deb_dir = os.path.join(work, "deb")
    tree = os.path.join(deb_dir, "tree")
    if all(os.path.exists(os.path.join(tree, path)) for path in wanted):
        return tree
    shutil.rmtree(deb_dir, ignore_errors=True)
    os.makedirs(deb_dir)
    subprocess.run(["apt-get", "download", package], cwd=deb_dir, check=True,
                   stdout=subprocess.DEVNULL)
    debs = glob.glob(os.path.join(deb_dir, "*.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one {package} package, found {debs}")
    subprocess.run(["dpkg-deb", "-x", debs[0], tree], check=True)
    return tree
