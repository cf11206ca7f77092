#!/usr/bin/env python3
"""Writes a small chat model in the GGUF format with random weights.

The tests and benchmarks run llama.cpp's real loading, tokenising and generation on it; the
text it writes means nothing. Architecture "llama"; the vocabulary is byte-level: the unknown
and beginning tokens, the ChatML markers as control tokens ("<|im_end|>" is the end token),
the thinking tags, the word-start mark, one long word and one token per byte, so every text tokenizes and
every answer is made of bytes, multi-byte characters split across tokens included.

    make_llama_model.py OUT [--embd N] [--layers N] [--ff N] [--heads N] [--kv-heads N]
                            [--vocab N] [--tied] [--f16] [--seed N]

--vocab pads the vocabulary with plain tokens up to N entries (a benchmark model's size);
--kv-heads gives the attention fewer key and value heads than query heads (grouped-query
attention); --tied leaves out the output matrix, so the token embeddings serve as one; --f16
stores the matrices in half precision (the input llama-quantize takes for a benchmark model).
"""
import argparse

import numpy as np
from gguf import GGUFWriter, TokenType

SPECIALS = [
    ("<unk>", TokenType.UNKNOWN),
    ("<s>", TokenType.CONTROL),
    ("<|im_start|>", TokenType.CONTROL),
    ("<|im_end|>", TokenType.CONTROL),
    ("<think>", TokenType.USER_DEFINED),
    ("</think>", TokenType.USER_DEFINED),
    ("\u2581", TokenType.NORMAL),
    # A token whose text is longer than the 64 bytes a piece is first given.
    ("\u00abдлинное-слово-" + "ж" * 40 + "\u00bb", TokenType.USER_DEFINED),
]
EOS = 3


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--embd", type=int, default=64)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--ff", type=int, default=128)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--kv-heads", type=int, default=0)
    p.add_argument("--vocab", type=int, default=0)
    p.add_argument("--tied", action="store_true")
    p.add_argument("--f16", action="store_true")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    kv_heads = a.kv_heads or a.heads
    head_dim = a.embd // a.heads
    matrix = np.float16 if a.f16 else np.float32
    rng = np.random.default_rng(a.seed)

    tokens = [t for t, _ in SPECIALS] + ["<0x%02X>" % b for b in range(256)]
    types = [k for _, k in SPECIALS] + [TokenType.BYTE] * 256
    for i in range(len(tokens), a.vocab):
        tokens.append("\u2581pad%d" % i)
        types.append(TokenType.NORMAL)
    n_vocab = len(tokens)

    w = GGUFWriter(a.out, "llama")
    w.add_name("voxtell test model")
    w.add_context_length(16384)
    w.add_embedding_length(a.embd)
    w.add_block_count(a.layers)
    w.add_feed_forward_length(a.ff)
    w.add_head_count(a.heads)
    w.add_head_count_kv(kv_heads)
    w.add_rope_dimension_count(head_dim)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    w.add_file_type(1 if a.f16 else 0)  # mostly F16, or all F32

    w.add_tokenizer_model("llama")
    w.add_token_list(tokens)
    w.add_token_scores([0.0] * n_vocab)
    w.add_token_types([int(t) for t in types])
    w.add_unk_token_id(0)
    w.add_bos_token_id(1)
    w.add_eos_token_id(EOS)
    w.add_add_bos_token(False)
    w.add_add_eos_token(False)
    w.add_add_space_prefix(False)

    # A half-precision model is drawn in single precision (its embeddings alone are 136 million
    # numbers); the small test model keeps its double-precision draws, so its weights stay the same.
    def normal(*shape):
        if a.f16:
            return rng.standard_normal(shape, dtype=np.float32)
        return rng.standard_normal(shape)

    def weights(*shape):
        m = normal(*shape)
        m /= np.sqrt(shape[-1])
        return m.astype(matrix, copy=False)

    e = a.embd
    kv = kv_heads * head_dim
    embd = normal(n_vocab, e).astype(matrix, copy=False)
    w.add_tensor("token_embd.weight", embd)
    w.add_tensor("output_norm.weight", np.ones(e, dtype=np.float32))
    if a.tied:
        embd[EOS] = 0  # random weights would otherwise end some answers at once
    else:
        out = weights(n_vocab, e)
        out[EOS] = 0
        w.add_tensor("output.weight", out)
    for i in range(a.layers):
        b = "blk.%d." % i
        w.add_tensor(b + "attn_norm.weight", np.ones(e, dtype=np.float32))
        w.add_tensor(b + "attn_q.weight", weights(e, e))
        w.add_tensor(b + "attn_k.weight", weights(kv, e))
        w.add_tensor(b + "attn_v.weight", weights(kv, e))
        w.add_tensor(b + "attn_output.weight", weights(e, e))
        w.add_tensor(b + "ffn_norm.weight", np.ones(e, dtype=np.float32))
        w.add_tensor(b + "ffn_gate.weight", weights(a.ff, e))
        w.add_tensor(b + "ffn_up.weight", weights(a.ff, e))
        w.add_tensor(b + "ffn_down.weight", weights(e, a.ff))

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


if __name__ == "__main__":
    main()
