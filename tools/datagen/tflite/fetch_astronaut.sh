#!/bin/sh
# Takes the astronaut photograph out of Debian's python3-skimage (downloaded,
# not installed) into OUT. Cached: does nothing when OUT exists. Without the
# package archive it says so and leaves OUT absent; the tests that need the
# photograph then skip.
# usage: fetch_astronaut.sh WORKDIR OUT
set -u
work=$1 out=$2
[ -f "$out" ] && exit 0
mkdir -p "$work" || exit 0
cd "$work" || exit 0
if ! ls python3-skimage_*.deb >/dev/null 2>&1; then
  apt-get download python3-skimage >/dev/null 2>&1 || {
    echo "python3-skimage not downloaded; the face-detection run skips"
    exit 0
  }
fi
dpkg-deb --fsys-tarfile python3-skimage_*.deb |
  tar xf - ./usr/lib/python3/dist-packages/skimage/data/astronaut.png &&
  mv usr/lib/python3/dist-packages/skimage/data/astronaut.png "$out" ||
  echo "astronaut.png not found in python3-skimage; the face-detection run skips"
exit 0
