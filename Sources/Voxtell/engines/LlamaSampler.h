#pragma once

#include <llama.h>

#include <cstdint>
#include <vector>

namespace voxtell::engines {

// Picks each answer token as this chain of llama.cpp samplers does: the repetition penalty
// (1.05 on every token among the last 64 generated), then greedy at a temperature of at most
// 0.01, or else top-k 40, top-p 0.9 (at least one kept), the temperature and a random choice
// seeded with `seed`.
//
// llama.cpp's chain works on the whole vocabulary, 151,936 entries for the catalog's models:
// its penalty sampler looks every entry up in its table of recent tokens, and its top-k sorts
// them all. Here the penalty goes straight to the at most 64 recent tokens, greedy is one pass
// for the largest logit, and otherwise one pass keeps the 40 largest, which alone go to
// llama.cpp's own samplers for the rest (the Sampling figure of bench/ai_bench.cpp). Between
// two tokens the compute threads spin while the sampler runs, some 0.1 ms with the program's
// bound, then sleep until the next token wakes them: a sampler inside that bound keeps them
// awake. The tokens chosen are the same, but where logits tie at the 40th place: llama.cpp
// keeps whichever its sort leaves there, this sampler the first of them it met.
class LlamaSampler {
public:
    static constexpr int window = 64;
    static constexpr float repeatPenalty = 1.05f;
    static constexpr int topK = 40;

    LlamaSampler(int vocabSize, float temperature, std::uint32_t seed);
    ~LlamaSampler();
    LlamaSampler(const LlamaSampler&) = delete;
    LlamaSampler& operator=(const LlamaSampler&) = delete;

    // False when llama.cpp made no sampler.
    bool isValid() const { return greedy_ || rest_ != nullptr; }

    // The next token from the logits of the last output (one per vocabulary entry), which it
    // changes; the token then counts as recent.
    llama_token sample(float* logits);

private:
    void keepLargest(const float* logits);
    void accept(llama_token token);

    int vocabSize_;
    bool greedy_;
    llama_sampler* rest_ = nullptr;  // top-k, top-p, the temperature and the random choice
    // The largest logits seen so far in a pass; more than topK only until the next cut.
    std::vector<llama_token_data> largest_;
    // The last `window` tokens (a ring once full) and how often each occurs among them.
    std::vector<llama_token> recent_;
    std::size_t oldest_ = 0;
    std::vector<std::pair<llama_token, int>> counts_;
};

}  // namespace voxtell::engines
