#!/bin/sh
# Writes the language-model bench's model: random weights in a Qwen-like shape (the catalog's
# 151,936-token vocabulary, 28 layers of width 1024, 16 query and 8 key-value heads of 64, a
# feed-forward width of 3072, the output tied to the token embeddings: 508 million parameters),
# drawn in half precision by the tests' generator and quantised to Q4_K_M by llama-quantize.
#
#   make_ai_bench_model.sh GENERATOR OUT
#
# Takes about 1 GB of disk while it runs, 0.35 GB once done; OUT appears only when complete.
set -eu
generator=$1
out=$2
mkdir -p "$(dirname "$out")"
trap 'rm -f "$out.f16.part" "$out.part"' EXIT
python3 "$generator" "$out.f16.part" --embd 1024 --layers 28 --ff 3072 --heads 16 --kv-heads 8 \
    --vocab 151936 --tied --f16
if ! llama-quantize "$out.f16.part" "$out.part" Q4_K_M >"$out.log" 2>&1; then
    tail -n 20 "$out.log" >&2
    exit 1
fi
mv "$out.part" "$out"
