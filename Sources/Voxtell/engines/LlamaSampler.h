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
// llama.cpp's penalty sampler looks every token of the vocabulary up in its table of recent
// tokens, 151,936 look-ups a token for the catalog's models, which makes sampling take more
// than twice as long as it needs (the Sampling figure of bench/ai_bench.cpp). Here the penalty
// goes straight to the at most 64 recent tokens instead, before the candidates are handed to
// llama.cpp's own samplers for the rest; the tokens chosen are the same.
class LlamaSampler {
public:
    static constexpr int window = 64;
    static constexpr float repeatPenalty = 1.05f;

    LlamaSampler(int vocabSize, float temperature, std::uint32_t seed);
    ~LlamaSampler();
    LlamaSampler(const LlamaSampler&) = delete;
    LlamaSampler& operator=(const LlamaSampler&) = delete;

    // False when llama.cpp made no sampler.
    bool isValid() const { return rest_ != nullptr; }

    // The next token from the logits of the last output (one per vocabulary entry), which it
    // changes; the token then counts as recent.
    llama_token sample(float* logits);

private:
    void accept(llama_token token);

    int vocabSize_;
    llama_sampler* rest_ = nullptr;  // greedy, or top-k, top-p, temperature and the random choice
    std::vector<llama_token_data> candidates_;
    // The last `window` tokens (a ring once full) and how often each occurs among them.
    std::vector<llama_token> recent_;
    std::size_t oldest_ = 0;
    std::vector<std::pair<llama_token, int>> counts_;
};

}  // namespace voxtell::engines
