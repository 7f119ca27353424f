#!/bin/sh
# Speaks a text with a fixed synthetic voice and encodes it as 128 kbit/s
# MP3 at 44.1 kHz: make_speech.sh <text file> <out.mp3>. Both tools are
# Debian packages at fixed versions, so the bytes are stable.
set -eu
text=$1
out=$2
wav="$out.wav"
espeak-ng -v en-us -s 160 -p 45 -w "$wav" -f "$text"
lame --quiet -b 128 --resample 44.1 "$wav" "$out"
rm -f "$wav"
