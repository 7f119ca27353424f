#!/usr/bin/env bash
# Regenerates the MP3 fixtures of the audio codec tests: half a second of sine
# tones at 44100 Hz, 16-bit, encoded with lame (scripts/install-deps installs
# it). Mono: 440 Hz. Stereo: 440 Hz left, 660 Hz right. lame adds its tag with
# the encoder delay and padding, so a gapless decoder returns 22050 frames.
set -euo pipefail
cd "$(dirname "$0")"

tone() {  # tone <channels> <frequency>...
  /usr/bin/python3 - "$@" <<'PY'
import math, struct, sys
channels = int(sys.argv[1])
freqs = [float(f) for f in sys.argv[2:2 + channels]]
out = bytearray()
for i in range(22050):
    for f in freqs:
        out += struct.pack('<h', int(round(16384 * math.sin(2 * math.pi * f * i / 44100))))
sys.stdout.buffer.write(out)
PY
}

lame_raw=(lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian -q 5)
tone 1 440 > mono.raw
"${lame_raw[@]}" -m m -b 64 mono.raw sine_mono_44100.mp3
tone 2 440 660 > stereo.raw
"${lame_raw[@]}" -m s -b 128 stereo.raw sine_stereo_44100.mp3
rm -f mono.raw stereo.raw
