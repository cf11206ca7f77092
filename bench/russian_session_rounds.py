#!/usr/bin/env python3
"""The python3-onnxruntime side of the Russian session benchmark.

    russian_session_rounds.py MODEL FEATURES THREADS

Opens MODEL with the options the application's session uses (CPU, every graph optimisation,
THREADS threads inside an operator, one between operators, sequential), reads the features
(raw little-endian floats, [1, 64, 2499]) from FEATURES, and then, for each line N on
standard input, runs N calls and prints the seconds they took.
"""
import sys
import time

import numpy as np
import onnxruntime as ort


def main():
    model, features, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    options = ort.SessionOptions()
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    session = ort.InferenceSession(model, options, providers=["CPUExecutionProvider"])
    inputs = {"features": np.fromfile(features, dtype="<f4").reshape(1, 64, 2499),
              "feature_lengths": np.array([2399], dtype=np.int32)}
    session.run(None, inputs)  # warm, as the other side is
    print("ready", flush=True)
    for line in sys.stdin:
        n = int(line)
        start = time.perf_counter()
        for _ in range(n):
            session.run(None, inputs)
        print(time.perf_counter() - start, flush=True)


if __name__ == "__main__":
    main()
