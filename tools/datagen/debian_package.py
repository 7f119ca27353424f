"""Files out of a Debian package, for the data generators: the package is
fetched with `apt-get download` (the machine's own apt sources) and unpacked
with `dpkg-deb -x`; nothing is installed."""
import glob
import os
import shutil
import subprocess
import sys


def _download(package_version, deb_dir):
    return subprocess.run(["apt-get", "download", package_version], cwd=deb_dir,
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


def unpack_source(package, work, wanted):
    """Returns the directory of `package`'s source package unpacked below
    WORK with Debian's patches applied (dpkg-source -x). The package comes
    through the machine's own apt sources for its release, read as source
    indices into a private apt state: nothing is installed. Fetches and
    unpacks it unless every path of `wanted` (relative to that directory) is
    there already."""
    tree = os.path.join(work, "source", package)
    if all(os.path.exists(os.path.join(tree, path)) for path in wanted):
        return tree
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    state = os.path.join(work, "apt")
    shutil.rmtree(state, ignore_errors=True)
    for sub in ("lists/partial", "cache/archives/partial", "sources", "src"):
        os.makedirs(os.path.join(state, sub))
    open(os.path.join(state, "status"), "w").close()
    codename = subprocess.run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"],
                              check=True, capture_output=True, text=True).stdout.strip()
    source_list = subprocess.run(
        ["sh", "-c", "eval \"$(apt-config shell l Dir::Etc::sourcelist/f p Dir::Etc::sourceparts/d)\";"
                     " echo \"${l:-/etc/apt/sources.list}\"; echo \"${p:-/etc/apt/sources.list.d}\""],
        check=True, capture_output=True, text=True).stdout.split("\n")
    sources = subprocess.run([os.path.join(root, "scripts", "arm64-apt-sources"), "--types", "deb-src",
                              "--arch", "", codename, source_list[0], source_list[1]],
                             check=True, capture_output=True, text=True).stdout
    with open(os.path.join(state, "sources", "debian.sources"), "w") as f:
        f.write(sources)
    options = []
    for key, value in (("Dir::State::Lists", "lists"), ("Dir::State::status", "status"),
                       ("Dir::Cache", "cache"), ("Dir::Etc::SourceParts", "sources")):
        options += ["-o", f"{key}={os.path.join(state, value)}"]
    options += ["-o", "Dir::Etc::SourceList=/dev/null", "-o", "Dir::Etc::Preferences=/dev/null",
                "-o", "Dir::Etc::PreferencesParts=/dev/null", "-o", "Acquire::Languages=none",
                "-o", "APT::Sandbox::User=" + subprocess.run(["id", "-un"], check=True, capture_output=True,
                                                             text=True).stdout.strip()]
    subprocess.run(["apt-get", *options, "-qq", "update"], check=True)
    src = os.path.join(state, "src")
    subprocess.run(["apt-get", *options, "-qq", "source", "--download-only", package], cwd=src, check=True,
                   stdout=subprocess.DEVNULL)
    dscs = sorted(glob.glob(os.path.join(src, f"{package}_*.dsc")))
    if not dscs:
        sys.exit(f"no {package} source package came")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    subprocess.run(["dpkg-source", "-q", "-x", dscs[-1], tree], check=True, stdout=subprocess.DEVNULL)
    return tree
