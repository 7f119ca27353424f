"""Speaks a text with a fixed synthetic voice, keeps its first SECONDS and
encodes them as Ogg Opus with a fixed stream serial; also decodes the file
with opusdec at 16 kHz for the generator's independent transcript check.

usage: make_audio.py TEXT SECONDS OUT.opus OUT-16k.wav
All three tools are Debian packages at fixed versions, so the bytes are
stable.
"""
import os
import subprocess
import sys
import tempfile
import wave


def main():
    text, seconds, out_opus, out_wav = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    with tempfile.TemporaryDirectory() as tmp:
        spoken = os.path.join(tmp, "spoken.wav")
        cut = os.path.join(tmp, "cut.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "160", "-p", "45", "-w", spoken, "-f", text],
                       check=True)
        with wave.open(spoken, "rb") as src:
            params = src.getparams()
            frames = min(src.getnframes(), int(seconds * params.framerate))
            if frames < int(seconds * params.framerate):
                raise SystemExit(f"speech shorter than {seconds} s")
            data = src.readframes(frames)
        with wave.open(cut, "wb") as dst:
            dst.setparams(params)
            dst.writeframes(data)
        subprocess.run(["opusenc", "--quiet", "--serial", "7031", "--bitrate", "48", cut, out_opus],
                       check=True)
    subprocess.run(["opusdec", "--quiet", "--rate", "16000", "--no-dither", out_opus, out_wav], check=True)


if __name__ == "__main__":
    main()
