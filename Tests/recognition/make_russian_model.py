#!/usr/bin/env python3
"""Writes a stand-in for the Russian model and recordings it recognises.

The model has the real interface: inputs "features" [1, 64, 2499] float and
"feature_lengths" [1], outputs the scores [1, 625, 257] and the count of valid output
frames. Its scores are a fixed function of the features: every fourth frame's log-mel
values times a band-to-token matrix, plus a bias. Eight tokens listen to eight bands 8
apart; the blank scores 0 and every other token -100. A silent frame's log-mel values are
ln(1e-9), so the blank wins; a tone in a token's band lifts that token above 0. A recording
of tone bursts in chosen bands therefore decodes to known Russian words.

    make_russian_model.py OUTDIR

OUTDIR receives:
  model/          the three tables and gigaam.onnx (32-bit lengths, with the count output)
  variants/       lengths64.onnx, nocount.onnx, no3d.onnx (2-D scores), truncated.onnx
  bench.onnx      the same interface with about 1.2 GFLOP per call (random weights)
  tones.wav       "привет мир" (3 s)
  tones-long.wav  40 s of sentences, with pauses, across the 24 s cut
Opset 17 and IR version 8, which ONNX Runtime 1.23 reads.
"""
import os
import struct
import sys
import wave

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8
RATE = 16000
BANDS = 64
BINS = 161
FRAMES = 2499
OUT_FRAMES = 625
CLASSES = 257
BLANK = 256

# Token id, piece and the band it listens to.
PLANTED = [
    (1, "▁при", 6),
    (2, "вет", 14),
    (3, "▁мир", 22),
    (4, "▁как", 30),
    (5, "▁дела", 38),
    (6, "▁хоро", 46),
    (7, "шо", 54),
    (8, ".", 60),
]
PIECE_BAND = {piece: band for _, piece, band in PLANTED}


def band_centre(m):
    return 2.0 + m * 2.4


def tables():
    n = np.arange(320)
    window = (0.5 - 0.5 * np.cos(2 * np.pi * n / 320)).astype(np.float32)  # periodic Hann
    bank = np.zeros((BINS, BANDS), dtype=np.float32)
    for m in range(BANDS):
        for k in range(BINS):
            bank[k, m] = max(0.0, 1.0 - abs(k - band_centre(m)) / 2.4)
    letters = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
    vocab = ["<unk>"] + [piece for _, piece, _ in PLANTED]
    while len(vocab) < BLANK:
        i = len(vocab)
        piece = letters[i % len(letters)] + letters[(i // len(letters)) % len(letters)]
        vocab.append(("▁" if i % 2 else "") + piece)
    vocab.append("<blk>")
    return window, bank, vocab


def tone_matrix():
    w = np.zeros((BANDS, CLASSES), dtype=np.float32)
    b = np.full((CLASSES,), -100.0, dtype=np.float32)
    b[BLANK] = 0.0
    for token, _, band in PLANTED:
        w[band, token] = 1.0
        b[token] = 0.0
    return w, b


def save(model, path):
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, path)


def graph(name, body, initializers, lengths_type=TensorProto.INT32, count=True, scores_3d=True):
    """body: nodes from "features" to "scores3" ([1, 625, 257])."""
    nodes = list(body)
    inits = list(initializers)
    outputs = []
    if scores_3d:
        nodes.append(helper.make_node("Identity", ["scores3"], ["scores"]))
        outputs.append(helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, OUT_FRAMES, CLASSES]))
    else:
        inits.append(numpy_helper.from_array(np.array([OUT_FRAMES, CLASSES], dtype=np.int64), "flat_shape"))
        nodes.append(helper.make_node("Reshape", ["scores3", "flat_shape"], ["scores"]))
        outputs.append(helper.make_tensor_value_info("scores", TensorProto.FLOAT, [OUT_FRAMES, CLASSES]))
    if count:
        # The valid output frames: ceil(lengths / 4).
        inits += [numpy_helper.from_array(np.array([3], dtype=np.int64), "three"),
                  numpy_helper.from_array(np.array([4], dtype=np.int64), "four")]
        nodes += [helper.make_node("Cast", ["feature_lengths"], ["lengths64"], to=TensorProto.INT64),
                  helper.make_node("Add", ["lengths64", "three"], ["lengths_up"]),
                  helper.make_node("Div", ["lengths_up", "four"], ["count"])]
        outputs.append(helper.make_tensor_value_info("count", TensorProto.INT64, [1]))
    inputs = [helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, BANDS, FRAMES]),
              helper.make_tensor_value_info("feature_lengths", lengths_type, [1])]
    g = helper.make_graph(nodes, name, inputs, outputs, inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="voxtell-tests")


def every_fourth(source, target):
    inits = [numpy_helper.from_array(np.array([0], dtype=np.int64), f"{target}_start"),
             numpy_helper.from_array(np.array([FRAMES], dtype=np.int64), f"{target}_end"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), f"{target}_axis"),
             numpy_helper.from_array(np.array([4], dtype=np.int64), f"{target}_step")]
    node = helper.make_node("Slice", [source, f"{target}_start", f"{target}_end", f"{target}_axis", f"{target}_step"],
                            [target])
    return node, inits


def tone_body():
    w, b = tone_matrix()
    slice_node, inits = every_fourth("features", "sampled")
    nodes = [slice_node,
             helper.make_node("Transpose", ["sampled"], ["frames"], perm=[0, 2, 1]),
             helper.make_node("MatMul", ["frames", "band_to_token"], ["raw"]),
             helper.make_node("Add", ["raw", "bias"], ["scores3"])]
    inits += [numpy_helper.from_array(w, "band_to_token"), numpy_helper.from_array(b, "bias")]
    return nodes, inits


def bench_body(hidden=448):
    rng = np.random.default_rng(7)
    w1 = (rng.standard_normal((BANDS, hidden)) / np.sqrt(BANDS)).astype(np.float32)
    w2 = (rng.standard_normal((hidden, hidden)) / np.sqrt(hidden)).astype(np.float32)
    w3 = (rng.standard_normal((hidden, CLASSES)) / np.sqrt(hidden)).astype(np.float32)
    slice_node, inits = every_fourth("h2t", "sampled")
    nodes = [helper.make_node("Transpose", ["features"], ["frames"], perm=[0, 2, 1]),
             helper.make_node("MatMul", ["frames", "w1"], ["h1"]),
             helper.make_node("Relu", ["h1"], ["a1"]),
             helper.make_node("MatMul", ["a1", "w2"], ["h2"]),
             helper.make_node("Relu", ["h2"], ["a2"]),
             helper.make_node("Transpose", ["a2"], ["h2t"], perm=[0, 2, 1]),
             slice_node,
             helper.make_node("Transpose", ["sampled"], ["picked"], perm=[0, 2, 1]),
             helper.make_node("MatMul", ["picked", "w3"], ["scores3"])]
    inits += [numpy_helper.from_array(w1, "w1"), numpy_helper.from_array(w2, "w2"), numpy_helper.from_array(w3, "w3")]
    return nodes, inits


def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(pcm.tobytes())


def tone(band, seconds):
    n = int(round(seconds * RATE))
    frequency = round(band_centre(band)) * RATE / 320  # the centre bin of the band
    return 0.5 * np.sin(2 * np.pi * frequency * np.arange(n) / RATE)


def recording(plan, seconds):
    """plan: (start second, [(piece, seconds), ...]) bursts played back to back."""
    out = np.zeros(int(round(seconds * RATE)))
    for start, pieces in plan:
        at = int(round(start * RATE))
        for piece, length in pieces:
            burst = tone(PIECE_BAND[piece], length)
            out[at:at + len(burst)] += burst
            at += len(burst)
    return out


def main():
    out = sys.argv[1]
    for folder in ("model", "variants"):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    window, bank, vocab = tables()
    window.astype("<f4").tofile(os.path.join(out, "model", "gigaam-window.f32"))
    bank.astype("<f4").tofile(os.path.join(out, "model", "gigaam-melfb.f32"))
    with open(os.path.join(out, "model", "gigaam-vocab.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(vocab) + "\n")

    nodes, inits = tone_body()
    save(graph("tones", nodes, inits), os.path.join(out, "model", "gigaam.onnx"))
    save(graph("tones", nodes, inits, lengths_type=TensorProto.INT64), os.path.join(out, "variants", "lengths64.onnx"))
    save(graph("tones", nodes, inits, count=False), os.path.join(out, "variants", "nocount.onnx"))
    save(graph("tones", nodes, inits, scores_3d=False), os.path.join(out, "variants", "no3d.onnx"))
    whole = open(os.path.join(out, "model", "gigaam.onnx"), "rb").read()
    with open(os.path.join(out, "variants", "truncated.onnx"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    nodes, inits = bench_body()
    save(graph("bench", nodes, inits), os.path.join(out, "bench.onnx"))

    write_wav(os.path.join(out, "tones.wav"),
              recording([(0.3, [("▁при", 0.24), ("вет", 0.24)]), (1.4, [("▁мир", 0.32)])], 3.0))
    # Sentences every 2.5 s from 0.5 s; the first silent window from 15 s on (15.0-15.2 s)
    # takes the cut, 0.4 s before the seventh sentence.
    sentences = [[("▁при", 0.24), ("вет", 0.24), ("▁мир", 0.32), (".", 0.08)],
                 [("▁как", 0.24), ("▁дела", 0.4)],
                 [("▁хоро", 0.24), ("шо", 0.2), (".", 0.08)]]
    plan = []
    start, i = 0.5, 0
    while start < 38:
        pieces = sentences[i % len(sentences)]
        # Within a sentence, words follow after 0.2 s of silence.
        at = start
        for piece, length in pieces:
            if piece.startswith("▁") and at > start:
                at += 0.2
            plan.append((at, [(piece, length)]))
            at += length
        start += 2.5
        i += 1
    write_wav(os.path.join(out, "tones-long.wav"), recording(plan, 40.0))


if __name__ == "__main__":
    main()
