#!/usr/bin/env python3
"""Writes a Whisper model in whisper.cpp's ggml file format with random weights.

The tests and benchmarks run the real loading and inference code on it; the words it
produces mean nothing. Layout of the file: magic, hyper-parameters, mel filters,
vocabulary, then every tensor as (n_dims, name length, type, dims innermost first, name,
data).

    make_whisper_model.py OUT [--dims tiny|base] [--f16] [--seed N] [--words N] [--eot-after N]

Random weights alone almost never end a text, so every window would decode its full
token budget. One direction of the decoder's state is set aside to steer the end: the
decoder's position embedding points along it from position N on, and the end-of-text
token's embedding points along it. So each window ends after
about N tokens, as a real model's would after a sentence or two.
"""
import argparse
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C

# (n_audio_state, n_audio_head, n_audio_layer, n_text_state, n_text_head, n_text_layer)
DIMS = {
    # The smallest shape whisper.cpp accepts with real 30-second windows.
    "tiny": (64, 2, 1, 64, 2, 1),
    # The dimensions of the published "base" model.
    "base": (512, 8, 6, 512, 8, 6),
}

N_VOCAB = 51865  # multilingual: language tokens and 1501 time-stamp tokens above the text
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_MELS = 80
N_FFT = 201
EOT = 50257  # the end-of-text id of a multilingual vocabulary
# The steering (position-embedding strength, end-of-text weight) per shape: deeper random
# stacks add more noise to the decoder's state, so the steer must stand out further.
STEER = {"tiny": (10.0, 1.0), "base": (40.0, 2.0)}


def tensor_list(a_state, a_layers, t_state, t_layers):
    """(name, numpy shape) in the order of the published conversion."""
    out = [
        ("decoder.positional_embedding", (N_TEXT_CTX, t_state)),
        ("decoder.token_embedding.weight", (N_VOCAB, t_state)),
    ]
    for i in range(t_layers):
        p = f"decoder.blocks.{i}."
        out += [
            (p + "attn.query.weight", (t_state, t_state)), (p + "attn.query.bias", (t_state,)),
            (p + "attn.key.weight", (t_state, t_state)),
            (p + "attn.value.weight", (t_state, t_state)), (p + "attn.value.bias", (t_state,)),
            (p + "attn.out.weight", (t_state, t_state)), (p + "attn.out.bias", (t_state,)),
            (p + "attn_ln.weight", (t_state,)), (p + "attn_ln.bias", (t_state,)),
            (p + "cross_attn.query.weight", (t_state, t_state)), (p + "cross_attn.query.bias", (t_state,)),
            (p + "cross_attn.key.weight", (t_state, t_state)),
            (p + "cross_attn.value.weight", (t_state, t_state)), (p + "cross_attn.value.bias", (t_state,)),
            (p + "cross_attn.out.weight", (t_state, t_state)), (p + "cross_attn.out.bias", (t_state,)),
            (p + "cross_attn_ln.weight", (t_state,)), (p + "cross_attn_ln.bias", (t_state,)),
            (p + "mlp.0.weight", (4 * t_state, t_state)), (p + "mlp.0.bias", (4 * t_state,)),
            (p + "mlp.2.weight", (t_state, 4 * t_state)), (p + "mlp.2.bias", (t_state,)),
            (p + "mlp_ln.weight", (t_state,)), (p + "mlp_ln.bias", (t_state,)),
        ]
    out += [("decoder.ln.weight", (t_state,)), ("decoder.ln.bias", (t_state,))]
    out += [
        ("encoder.positional_embedding", (N_AUDIO_CTX, a_state)),
        ("encoder.conv1.weight", (a_state, N_MELS, 3)), ("encoder.conv1.bias", (a_state, 1)),
        ("encoder.conv2.weight", (a_state, a_state, 3)), ("encoder.conv2.bias", (a_state, 1)),
    ]
    for i in range(a_layers):
        p = f"encoder.blocks.{i}."
        out += [
            (p + "attn.query.weight", (a_state, a_state)), (p + "attn.query.bias", (a_state,)),
            (p + "attn.key.weight", (a_state, a_state)),
            (p + "attn.value.weight", (a_state, a_state)), (p + "attn.value.bias", (a_state,)),
            (p + "attn.out.weight", (a_state, a_state)), (p + "attn.out.bias", (a_state,)),
            (p + "attn_ln.weight", (a_state,)), (p + "attn_ln.bias", (a_state,)),
            (p + "mlp.0.weight", (4 * a_state, a_state)), (p + "mlp.0.bias", (4 * a_state,)),
            (p + "mlp.2.weight", (a_state, 4 * a_state)), (p + "mlp.2.bias", (a_state,)),
            (p + "mlp_ln.weight", (a_state,)), (p + "mlp_ln.bias", (a_state,)),
        ]
    out += [("encoder.ln_post.weight", (a_state,)), ("encoder.ln_post.bias", (a_state,))]
    return out


def vocabulary(n_words):
    """Byte-level tokens first (so any text can be encoded), then a few whole words."""
    words = [bytes([b]) for b in range(256)]
    extra = ["the", "and", "speech", "model", "test", "voice", "hello", "world"]
    for i in range(max(0, n_words - len(words))):
        words.append((" " + extra[i % len(extra)] + (str(i // len(extra)) if i >= len(extra) else "")).encode())
    return words[:max(n_words, 256)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--dims", choices=sorted(DIMS), default="tiny")
    ap.add_argument("--f16", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--words", type=int, default=512)
    ap.add_argument("--eot-after", type=int, default=12)
    args = ap.parse_args()

    a_state, a_head, a_layers, t_state, t_head, t_layers = DIMS[args.dims]
    rng = np.random.default_rng(args.seed)
    ftype = 1 if args.f16 else 0

    with open(args.out, "wb") as f:
        f.write(struct.pack("<I", GGML_MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, a_state, a_head, a_layers,
                            N_TEXT_CTX, t_state, t_head, t_layers, N_MELS, ftype))
        filters = rng.uniform(0.0, 0.02, size=(N_MELS, N_FFT)).astype(np.float32)
        f.write(struct.pack("<2i", N_MELS, N_FFT))
        f.write(filters.tobytes())
        words = vocabulary(args.words)
        f.write(struct.pack("<i", len(words)))
        for w in words:
            f.write(struct.pack("<I", len(w)))
            f.write(w)
        for name, shape in tensor_list(a_state, a_layers, t_state, t_layers):
            if name.endswith("ln.weight") or name.endswith("ln_post.weight") or "_ln." in name and name.endswith(".weight"):
                data = np.ones(shape, dtype=np.float32)
            else:
                data = rng.normal(0.0, 0.05, size=shape).astype(np.float32)
            if name == "decoder.positional_embedding":
                # Strong enough that each position picks its own token: varied text, so the
                # decoder's repetition check does not send every window into fallback.
                data = rng.normal(0.0, 1.0, size=shape).astype(np.float32)
                data[:, 0] = 0.0
                data[args.eot_after:, 0] = STEER[args.dims][0]
            elif name == "decoder.token_embedding.weight":
                data[EOT, :] = 0.0
                data[EOT, 0] = STEER[args.dims][1]
            elif name == "decoder.ln.weight":
                # Sharper output: greedy decoding is confident (no temperature fallback on
                # every window), yet the choice varies with position and context.
                data = np.full(shape, 20.0, dtype=np.float32)
            keep_f32 = len(shape) < 2 or name in (
                "encoder.conv1.bias", "encoder.conv2.bias",
                "encoder.positional_embedding", "decoder.positional_embedding")
            ttype = 0 if (keep_f32 or not args.f16) else 1
            if ttype == 1:
                data = data.astype(np.float16)
            encoded = name.encode()
            f.write(struct.pack("<3i", len(shape), len(encoded), ttype))
            for d in reversed(shape):
                f.write(struct.pack("<i", d))
            f.write(encoded)
            f.write(data.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
