"""The speech model's assets, seeded: the Slaney mel filter bank, a
vocabulary of made-up words with the special tokens at their usual places,
and the weights of an encoder-decoder transcriber that whisper_model_writer
turns into a TensorFlow Lite file (it owns the graph, this script the
numbers and a numpy forward pass of the same graph).

The weights are random, so the transcript means nothing: the decoder's
learned positions carry a planted token each (position s points at the
embedding of the token step s must emit), strong enough that every greedy
choice leads the runner-up by a wide margin whatever the spectrogram, so no
token hinges on rounding in any runtime. Everything else is scaled so the
activations stay small through all blocks.

usage: gen_whisper.py assets OUT_DIR
       gen_whisper.py weights VARIANT MODEL_DIR     (VARIANT: full or small)
       gen_whisper.py predict MODEL_DIR FILTERS.json VOCAB.json SPEECH-16k.wav OUT.json
       gen_whisper.py macs MODEL_DIR
       gen_whisper.py probe MODEL_DIR ML_RUN_MODEL WORK_DIR
predict runs the model forward in numpy on the decoded speech and writes
the tokens and the transcript the program must produce; macs prints the
multiply-accumulates of one inference of the published architecture next
to the count the writer took from the graph it wrote, and fails when they
are more than 10% apart; probe runs the probe variant (nothing planted,
every step's logits out) through the engine's driver and fails unless its
tokens and logits are the numpy pass's.
"""
import json
import os
import subprocess
import sys
import wave

import numpy as np

import mel_reference

N_MEL = 80
N_FFT = 201
N_FRAMES = 3000
N_OUT = 451
N_VOCAB = 51864
EOT, SOT, NOT = 50256, 50257, 50362
# The published layout; "small" is the fixture for unit, sanitizer and
# emulator runs: same graph, one block each side, narrow, few steps.
# "probe" is the small graph with nothing planted and strong blocks, so its
# tokens come from the whole network, and with every step's logits as a
# second output: the test of the graph against the numpy forward pass.
# plant: norm of a planted position against the embeddings' unit norm;
# branch: the norm each residual branch adds. Planted as here, the planted
# token leads every other one by several logits (on the speech: the full
# model by 8, the small one by 1.8).
# words: the planted transcript's tokens between the prompt and end of
# text. The full set's 20 s of speech.txt hold its first three sentences
# (espeak-ng at 160 words a minute reaches the fourth at 20 s): 53 words and
# 7 punctuation marks, some 60 tokens of a real subword vocabulary; the
# fixture's 2 s hold its first 6 words.
VARIANTS = {
    "full": {"width": 384, "heads": 6, "mlp": 1536, "encoder_blocks": 4, "decoder_blocks": 4,
             "steps": 450, "words": 60, "plant": 3.0, "branch": 0.5, "probe": False},
    "small": {"width": 64, "heads": 2, "mlp": 128, "encoder_blocks": 1, "decoder_blocks": 1,
              "steps": 12, "words": 6, "plant": 3.0, "branch": 0.5, "probe": False},
    "probe": {"width": 64, "heads": 2, "mlp": 128, "encoder_blocks": 1, "decoder_blocks": 1,
              "steps": 12, "words": 8, "plant": 0.0, "branch": 2.0, "probe": True},
}
AUDIO_FRAMES = N_FRAMES // 2
LN_EPSILON = 1e-5
MASKED = -1e9
# Smallest lead of the chosen token the forward pass accepts.
MIN_LEAD = 1.0
# How far the written graph's multiply-accumulates may stray from the
# architecture's own count.
MAX_MAC_DEVIATION = 0.10
# The probe's logits against the numpy pass, relative to the largest.
PROBE_TOLERANCE = 5e-3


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


def sinusoids(length, channels):
    """The encoder's fixed positions: sines then cosines of geometric
    time scales from 1 to 10000."""
    increment = np.log(10000.0) / (channels // 2 - 1)
    scales = np.exp(-increment * np.arange(channels // 2))
    t = np.arange(length)[:, None] * scales[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1).astype(np.float32)


def planted_targets(rng, steps, words):
    """Token emitted by decoding step s (output position s + 1): the
    no-time-stamps token (the prompt's, which step 0 writes anyway), the
    words, the end of text (where the loop stops), then words no step
    reaches."""
    targets = rng.integers(0, EOT, steps)
    targets[0] = NOT
    targets[1 + words] = EOT
    return targets


def weights(variant):
    """Name -> float32 array in the layout the file stores (dense weights
    [out, in], convolution filters [out, 1, taps, in]), the planted targets
    and the hyperparameters."""
    hp = dict(VARIANTS[variant], n_mel=N_MEL, n_frames=N_FRAMES, vocabulary=N_VOCAB,
              outputs=N_OUT, sot=SOT, no_timestamps=NOT, eot=EOT)
    # The planted transcript runs the prompt's step, the words and the end
    # of text; the probe's tokens come from its input, so at most every step.
    hp["decoded_steps"] = hp["steps"] if hp["probe"] else hp["words"] + 2
    rng = np.random.default_rng(70300 + list(VARIANTS).index(variant))
    d, mlp, head = hp["width"], hp["mlp"], hp["width"] // hp["heads"]
    w = {}

    def dense(name, out_dim, in_dim, gain=1.0, bias=True):
        w[name + ".w"] = rng.standard_normal((out_dim, in_dim)) * (gain / np.sqrt(in_dim))
        if bias:
            w[name + ".b"] = rng.standard_normal(out_dim) * 0.02

    def norm(name):
        w[name + ".g"] = 1.0 + rng.standard_normal(d) * 0.05
        w[name + ".b"] = rng.standard_normal(d) * 0.02

    # A residual branch's output has unit elements before its projection.
    out_gain = hp["branch"] / np.sqrt(d)
    w["conv1.w"] = rng.standard_normal((d, 1, 3, N_MEL)) / np.sqrt(3 * N_MEL)
    w["conv1.b"] = rng.standard_normal(d) * 0.02
    w["conv2.w"] = rng.standard_normal((d, 1, 3, d)) / np.sqrt(3 * d)
    w["conv2.b"] = rng.standard_normal(d) * 0.02
    w["encoder.positions"] = sinusoids(AUDIO_FRAMES, d)
    for side, blocks in (("encoder", hp["encoder_blocks"]), ("decoder", hp["decoder_blocks"])):
        for b in range(blocks):
            attentions = ("attn", "cross") if side == "decoder" else ("attn",)
            for kind in attentions:
                p = "%s.%d.%s" % (side, b, kind)
                norm(p + ".ln")
                dense(p + ".q", d, d)
                # The 1/sqrt(head) of the scores, folded into the query.
                w[p + ".q.w"] /= np.sqrt(head)
                w[p + ".q.b"] /= np.sqrt(head)
                dense(p + ".k", d, d, bias=False)
                dense(p + ".v", d, d)
                dense(p + ".o", d, d, gain=out_gain)
            p = "%s.%d.mlp" % (side, b)
            norm(p + ".ln")
            dense(p + ".fc1", mlp, d)
            dense(p + ".fc2", d, mlp, gain=out_gain)
    norm("encoder.ln")
    norm("decoder.ln")
    embedding = rng.standard_normal((N_VOCAB, d)) / np.sqrt(d)
    w["decoder.embedding"] = embedding
    targets = planted_targets(rng, hp["steps"], hp["words"])
    w["decoder.positions"] = hp["plant"] * embedding[targets] + rng.standard_normal((hp["steps"], d)) * (
        0.3 / np.sqrt(d))
    return {k: v.astype(np.float32) for k, v in w.items()}, targets, hp


def write_weights(variant, model_dir):
    w, targets, hp = weights(variant)
    os.makedirs(model_dir, exist_ok=True)
    layout, offset = {}, 0
    with open(os.path.join(model_dir, "model.bin"), "wb") as f:
        for name in sorted(w):
            data = w[name].astype("<f4").tobytes()
            layout[name] = {"offset": offset, "shape": list(w[name].shape)}
            f.write(data)
            offset += len(data)
    with open(os.path.join(model_dir, "model.json"), "w") as f:
        json.dump({"hparams": hp, "targets": [int(t) for t in targets], "tensors": layout}, f,
                  indent=1)


def load_model(model_dir):
    with open(os.path.join(model_dir, "model.json")) as f:
        model = json.load(f)
    blob = open(os.path.join(model_dir, "model.bin"), "rb").read()
    w = {}
    for name, entry in model["tensors"].items():
        count = int(np.prod(entry["shape"]))
        w[name] = np.frombuffer(blob, dtype="<f4", count=count,
                                offset=entry["offset"]).reshape(entry["shape"])
    return w, model["hparams"]


def layer_norm(x, w, name):
    mean = x.mean(axis=-1, keepdims=True)
    diff = x - mean
    var = (diff * diff).mean(axis=-1, keepdims=True)
    return diff / np.sqrt(var + LN_EPSILON) * w[name + ".g"] + w[name + ".b"]


def gelu(x):
    return 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x ** 3)))


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def linear(x, w, name):
    y = x @ w[name + ".w"].T
    return y + w[name + ".b"] if name + ".b" in w else y


def conv_same(x, filt, bias, stride):
    """x [T, in], filt [out, 1, 3, in]: the file's SAME padding (the odd
    cell of a strided window goes after the end)."""
    length = len(x)
    out_len = (length + stride - 1) // stride
    total = max((out_len - 1) * stride + 3 - length, 0)
    padded = np.concatenate([np.zeros((total // 2, x.shape[1]), x.dtype), x,
                             np.zeros((total - total // 2, x.shape[1]), x.dtype)])
    y = bias.astype(np.float64)
    for k in range(3):
        y = y + padded[k:k + stride * out_len:stride] @ filt[:, 0, k, :].T
    return y


def heads(x, n):
    """[T, d] -> [n, T, d / n]."""
    return x.reshape(x.shape[0], n, -1).transpose(1, 0, 2)


def attention(q, k, v, n, mask=None):
    s = heads(q, n) @ heads(k, n).transpose(0, 2, 1)
    if mask is not None:
        s = s + mask
    o = softmax(s) @ heads(v, n)
    return o.transpose(1, 0, 2).reshape(q.shape[0], -1)


def forward(w, hp, mel):
    """The graph's tokens on spectrogram mel [n_mel, 3000], the smallest
    lead of a chosen token over the runner-up, and every step's logits
    (zeros for the steps after end of text, which do not run)."""
    n = hp["heads"]
    x = gelu(conv_same(mel.T, w["conv1.w"], w["conv1.b"], 1))
    x = gelu(conv_same(x, w["conv2.w"], w["conv2.b"], 2)) + w["encoder.positions"]
    for b in range(hp["encoder_blocks"]):
        p = "encoder.%d." % b
        a = layer_norm(x, w, p + "attn.ln")
        x = x + linear(attention(linear(a, w, p + "attn.q"), linear(a, w, p + "attn.k"),
                                 linear(a, w, p + "attn.v"), n), w, p + "attn.o")
        a = layer_norm(x, w, p + "mlp.ln")
        x = x + linear(gelu(linear(a, w, p + "mlp.fc1")), w, p + "mlp.fc2")
    audio = layer_norm(x, w, "encoder.ln")
    blocks = hp["decoder_blocks"]
    cross = [(linear(audio, w, "decoder.%d.cross.k" % b), linear(audio, w, "decoder.%d.cross.v" % b))
             for b in range(blocks)]
    steps, d = hp["steps"], hp["width"]
    keys = np.zeros((blocks, steps, d))
    values = np.zeros((blocks, steps, d))
    tokens = np.full(hp["outputs"], EOT, dtype=np.int64)
    tokens[0] = SOT
    lead = np.inf
    all_logits = np.zeros((steps, hp["vocabulary"]))
    for i in range(steps):
        if tokens[i] == EOT:
            break
        mask = np.where(np.arange(steps) <= i, 0.0, MASKED)[None, None, :]
        x = (w["decoder.embedding"][tokens[i]] + w["decoder.positions"][i])[None, :]
        for b in range(blocks):
            p = "decoder.%d." % b
            a = layer_norm(x, w, p + "attn.ln")
            keys[b, i] = linear(a, w, p + "attn.k")[0]
            values[b, i] = linear(a, w, p + "attn.v")[0]
            x = x + linear(attention(linear(a, w, p + "attn.q"), keys[b], values[b], n, mask), w,
                           p + "attn.o")
            a = layer_norm(x, w, p + "cross.ln")
            x = x + linear(attention(linear(a, w, p + "cross.q"), *cross[b], n), w, p + "cross.o")
            a = layer_norm(x, w, p + "mlp.ln")
            x = x + linear(gelu(linear(a, w, p + "mlp.fc1")), w, p + "mlp.fc2")
        logits = layer_norm(x, w, "decoder.ln")[0] @ w["decoder.embedding"].T
        all_logits[i] = logits
        top = np.argpartition(logits, -2)[-2:]
        lead = min(lead, abs(float(logits[top[1]] - logits[top[0]])))
        # The prompt's second token, whatever step 0 predicts.
        tokens[i + 1] = NOT if i == 0 else int(np.argmax(logits))
    return tokens, lead, all_logits


def published_macs(hp, steps=None):
    """Multiply-accumulates of one inference of the architecture: the two
    convolutions, the encoder blocks, the cross-attention keys and values
    once, and per decoding step that runs the decoder blocks with their
    key-value cache (step s attends to s + 1 positions) and the tied
    output."""
    d, mlp, steps = hp["width"], hp["mlp"], steps or hp["decoded_steps"]
    t = AUDIO_FRAMES
    conv = N_FRAMES * 3 * N_MEL * d + t * 3 * d * d
    encoder = hp["encoder_blocks"] * (4 * t * d * d + 2 * t * t * d + 2 * t * d * mlp)
    cross_kv = hp["decoder_blocks"] * 2 * t * d * d
    per_step = hp["decoder_blocks"] * (6 * d * d + 2 * t * d + 2 * d * mlp) + d * N_VOCAB
    self_attention = hp["decoder_blocks"] * 2 * d * sum(s + 1 for s in range(steps))
    return conv + encoder + cross_kv + steps * per_step + self_attention


def write_assets(out_dir):
    rng = np.random.default_rng(703)
    os.makedirs(out_dir, exist_ok=True)
    filters = mel_filters()
    with open(os.path.join(out_dir, "whisper-filters.json"), "w") as f:
        json.dump({"n_mel": N_MEL, "n_fft": N_FFT, "data": [float(v) for v in filters.ravel()]}, f)
    with open(os.path.join(out_dir, "whisper-vocab.json"), "w") as f:
        json.dump({"tokens": vocabulary(rng)}, f)


def predict(model_dir, filters_path, vocab_path, wav_path, out_path):
    with wave.open(wav_path, "rb") as w:
        assert w.getframerate() == 16000 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    samples = pcm.astype(np.float32) / 32768.0
    mel = mel_reference.log_mel(samples, mel_reference.load_filters(filters_path))
    weights_, hp = load_model(model_dir)
    w64 = {k: v.astype(np.float64) for k, v in weights_.items()}
    tokens, lead, _ = forward(w64, hp, mel.astype(np.float64))
    assert lead > MIN_LEAD, "a token hinges on rounding (lead %.3f)" % lead
    with open(vocab_path) as f:
        vocab = json.load(f)["tokens"]
    text, count = "", 0
    for t in tokens.tolist():
        if t in (SOT, NOT):
            continue
        if t == EOT:
            break
        text += vocab[t]
        count += 1
    with open(out_path, "w") as f:
        json.dump({"tokens": tokens.tolist(), "transcript": text, "count": count,
                   "lead": lead}, f)


def probe(model_dir, engine, work_dir):
    """The engine's run of the probe model against the numpy forward pass
    on a seeded spectrogram: the same tokens, and logits within
    PROBE_TOLERANCE of the largest (the engine's GELU is a table)."""
    w, hp = load_model(model_dir)
    mel = np.random.default_rng(7031).uniform(-1.0, 1.0, (N_MEL, N_FRAMES)).astype(np.float32)
    os.makedirs(work_dir, exist_ok=True)
    mel.astype("<f4").tofile(os.path.join(work_dir, "mel.raw"))
    subprocess.run([engine, os.path.join(model_dir, "whisper-tiny.en.450.tflite"), work_dir,
                    os.path.join(work_dir, "mel.raw")], check=True, stdout=subprocess.DEVNULL)
    tokens, lead, logits = forward({k: v.astype(np.float64) for k, v in w.items()}, hp,
                                   mel.astype(np.float64))
    got_tokens = np.fromfile(os.path.join(work_dir, "output-0.raw"), "<i4")
    got_logits = np.fromfile(os.path.join(work_dir, "output-1.raw"), "<f4").reshape(logits.shape)
    error = float(np.abs(got_logits - logits).max() / np.abs(logits).max())
    print("tokens: %s" % tokens[:hp["steps"] + 1].tolist())
    print("engine: %s" % got_tokens[:hp["steps"] + 1].tolist())
    print("smallest lead %.4f, largest logit error %.2e of the largest logit" % (lead, error))
    if not (got_tokens == tokens).all() or error > PROBE_TOLERANCE:
        raise SystemExit("the engine's run of the graph departs from the forward pass")


def macs(model_dir):
    with open(os.path.join(model_dir, "model.json")) as f:
        hp = json.load(f)["hparams"]
    with open(os.path.join(model_dir, "graph-macs.json")) as f:
        graph = json.load(f)
    published = published_macs(hp)
    print("published architecture: %d MACs (%.2f G)" % (published, published / 1e9))
    print("written graph:          %d MACs (%.2f G), %+.1f%%" % (
        graph["macs"], graph["macs"] / 1e9, 100.0 * (graph["macs"] / published - 1.0)))
    print("parameters:             %d" % graph["parameters"])
    if abs(graph["macs"] / published - 1.0) > MAX_MAC_DEVIATION:
        raise SystemExit("the graph's work is more than %d%% off the architecture's" %
                         round(100 * MAX_MAC_DEVIATION))


def main():
    if sys.argv[1] == "assets":
        write_assets(sys.argv[2])
    elif sys.argv[1] == "weights":
        write_weights(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "probe":
        probe(*sys.argv[2:5])
    elif sys.argv[1] == "macs":
        macs(sys.argv[2])
    elif sys.argv[1] == "predict":
        predict(*sys.argv[2:7])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
