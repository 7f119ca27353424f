"""Log-mel spectrogram of 16 kHz speech with numpy's real FFT: the
reference the workload's own transform is checked against, and the input
of the generator's forward pass.

usage: mel_reference.py FILTERS.json SAMPLES.f32 OUT.f32
(raw little-endian float32 in and out; out is n_mel x 3000, row-major)
"""
import json
import sys

import numpy as np

WINDOW = 480000
FRAME = 400
HOP = 160


def log_mel(samples, filters):
    """samples: float array of 201..480000 values; filters: n_mel x 201."""
    samples = np.asarray(samples, dtype=np.float64)[:WINDOW]
    n = len(samples)
    assert n > 200
    padded = np.zeros(WINDOW + FRAME, dtype=np.float64)
    padded[:200] = samples[200:0:-1]
    padded[200:200 + n] = samples
    n_len = (len(padded) - FRAME) // HOP
    signal_frames = min(n_len, (n + 200) // HOP + 1)
    j = np.arange(FRAME)
    hann = 0.5 * (1.0 - np.cos(2.0 * np.pi * j / FRAME))
    starts = np.arange(signal_frames) * HOP
    frames = padded[starts[:, None] + j[None, :]] * hann[None, :]
    spectrum = np.fft.rfft(frames, axis=1)
    power = (spectrum.real ** 2 + spectrum.imag ** 2)[:, :filters.shape[1]]
    mel = np.full((filters.shape[0], n_len), -10.0)
    mel[:, :signal_frames] = np.log10(np.maximum(filters.astype(np.float64) @ power.T, 1e-10))
    mel = np.maximum(mel, mel.max() - 8.0)
    return (mel + 4.0) / 4.0


def load_filters(path):
    with open(path) as f:
        doc = json.load(f)
    return np.array(doc["data"], dtype=np.float32).reshape(doc["n_mel"], doc["n_fft"])


def main():
    filters = load_filters(sys.argv[1])
    samples = np.fromfile(sys.argv[2], dtype="<f4")
    log_mel(samples, filters).astype("<f4").tofile(sys.argv[3])


if __name__ == "__main__":
    main()
