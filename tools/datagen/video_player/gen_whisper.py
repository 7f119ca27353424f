"""The speech model's assets, seeded: the Slaney mel filter bank, a
vocabulary of made-up words with the special tokens at their usual places,
and the weights of a small transcription-shaped model that
whisper_model_writer turns into a TensorFlow Lite file. The transcript it
produces is meaningless; only its shape and cost matter.

usage: gen_whisper.py assets OUT_DIR MODEL_DIR
       gen_whisper.py predict MODEL_DIR FILTERS.json VOCAB.json SPEECH-16k.wav OUT.json
The second form runs the model forward in numpy on the decoded speech and
writes the tokens and the transcript the program must produce.
"""
import json
import os
import sys
import wave

import numpy as np

import mel_reference

N_MEL = 80
N_FFT = 201
N_FRAMES = 3000
N_OUT = 451
N_CLASSES = 64
N_VOCAB = 51864
EOT, SOT, NOT = 50256, 50257, 50362
WORDS = 40  # transcript tokens before the terminator
# The forced class of a position leads every other class by at least this
# much before the speech's contribution, which stays below 1.3 for any input
# the spectrogram can give (|mel| <= 3): no token hinges on rounding.
MARGIN = 8.0


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)


def mel_filters(sr=16000, n_fft=400, n_mels=N_MEL):
    """Triangular filters on the Slaney mel scale, area-normalised."""
    fft_freqs = np.linspace(0, sr / 2, 1 + n_fft // 2)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def vocabulary(rng):
    consonants = list("bdfgklmnprstvz")
    vowels = list("aeiou")
    syllables = [c + v for c in consonants for v in vowels]
    words = set()
    out = []
    while len(out) < EOT:
        k = int(rng.integers(1, 4))
        word = " " + "".join(syllables[int(i)] for i in rng.integers(0, len(syllables), k))
        if word not in words:
            words.add(word)
            out.append(word)
    specials = ["<|endoftext|>", "<|startoftranscript|>"]
    languages = ["<|lang%02d|>" % i for i in range(50358 - 50258)]
    specials += languages
    specials += ["<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
                 "<|notimestamps|>"]
    assert len(out) + len(specials) == 50363
    # 50357 translate, 50358 transcribe ... as the decoder expects them.
    specials[50357 - EOT] = "<|translate|>"
    specials[50358 - EOT] = "<|transcribe|>"
    specials[50359 - EOT] = "<|startoflm|>"
    specials[50360 - EOT] = "<|startofprev|>"
    specials[50361 - EOT] = "<|nospeech|>"
    specials[50362 - EOT] = "<|notimestamps|>"
    out += specials
    out += ["<|%.2f|>" % (0.02 * i) for i in range(N_VOCAB - len(out))]
    assert len(out) == N_VOCAB
    return out


def model(rng):
    """Pooling over time, a projection to class scores, forced position
    biases and per-position id offsets."""
    pool = (rng.uniform(-1.0, 1.0, (N_OUT, N_FRAMES)) / N_FRAMES).astype(np.float32)
    proj = rng.uniform(-0.005, 0.005, (N_MEL, N_CLASSES)).astype(np.float32)
    forced = rng.integers(0, N_CLASSES, N_OUT)
    ids = rng.integers(N_CLASSES, EOT, N_OUT)
    forced[0] = forced[1] = forced[2 + WORDS] = 0
    ids[0], ids[1], ids[2 + WORDS] = SOT, NOT, EOT
    bias = np.zeros((N_OUT, N_CLASSES), dtype=np.float32)
    bias[np.arange(N_OUT), forced] = MARGIN
    offset = (ids - forced).astype(np.int32)
    return pool, proj, bias, offset


def write_assets(out_dir, model_dir):
    rng = np.random.default_rng(703)
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(model_dir, exist_ok=True)
    filters = mel_filters()
    with open(os.path.join(out_dir, "whisper-filters.json"), "w") as f:
        json.dump({"n_mel": N_MEL, "n_fft": N_FFT, "data": [float(v) for v in filters.ravel()]}, f)
    with open(os.path.join(out_dir, "whisper-vocab.json"), "w") as f:
        json.dump({"tokens": vocabulary(rng)}, f)
    pool, proj, bias, offset = model(rng)
    blob = b""
    layout = {}
    for name, array in (("pool", pool), ("proj", proj), ("bias", bias), ("offset", offset)):
        layout[name] = {"offset": len(blob), "shape": [1] + list(array.shape)}
        blob += array.astype(array.dtype.newbyteorder("<")).tobytes()
    with open(os.path.join(model_dir, "model.bin"), "wb") as f:
        f.write(blob)
    with open(os.path.join(model_dir, "model.json"), "w") as f:
        json.dump({"n_mel": N_MEL, "n_frames": N_FRAMES, "tensors": layout}, f, indent=1)


def load_model(model_dir):
    with open(os.path.join(model_dir, "model.json")) as f:
        layout = json.load(f)["tensors"]
    blob = open(os.path.join(model_dir, "model.bin"), "rb").read()

    def get(name, dtype):
        shape = layout[name]["shape"]
        count = int(np.prod(shape))
        return np.frombuffer(blob, dtype=dtype, count=count, offset=layout[name]["offset"]).reshape(shape)

    return get("pool", "<f4"), get("proj", "<f4"), get("bias", "<f4"), get("offset", "<i4")


def predict(model_dir, filters_path, vocab_path, wav_path, out_path):
    with wave.open(wav_path, "rb") as w:
        assert w.getframerate() == 16000 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    samples = pcm.astype(np.float32) / 32768.0
    mel = mel_reference.log_mel(samples, mel_reference.load_filters(filters_path))
    assert np.abs(mel).max() <= 3.0
    pool, proj, bias, offset = load_model(model_dir)
    x = mel.T.astype(np.float64)  # transpose: frames x bands
    logits = (pool[0].astype(np.float64) @ x) @ proj[0] + bias[0]
    top2 = np.sort(logits, axis=1)[:, -2:]
    assert (top2[:, 1] - top2[:, 0]).min() > MARGIN / 2, "a token hinges on rounding"
    tokens = (np.argmax(logits, axis=1).astype(np.int64) + offset[0]).tolist()
    with open(vocab_path) as f:
        vocab = json.load(f)["tokens"]
    text, count = "", 0
    for t in tokens:
        if t in (SOT, NOT):
            continue
        if t == EOT:
            break
        text += vocab[t]
        count += 1
    with open(out_path, "w") as f:
        json.dump({"tokens": tokens, "transcript": text, "count": count}, f)


def main():
    if sys.argv[1] == "assets":
        write_assets(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "predict":
        predict(*sys.argv[2:7])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
