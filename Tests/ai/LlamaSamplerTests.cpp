// The engine's sampler against the llama.cpp sampler chain it stands for, on logits where the
// repetition penalty decides: the two must pick the same token at every step.
#include "engines/LlamaSampler.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

using voxtell::engines::LlamaSampler;

namespace {

// llama.cpp's own chain: the penalties over the whole vocabulary first, then the same rest.
llama_sampler* llamaChain(int vocab, float temperature, std::uint32_t seed) {
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(vocab, 64, 1.05f, 0, 0));
    if (temperature <= 0.01f) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.9f, 1));
        llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(seed));
    }
    return chain;
}

llama_token sampleWithChain(llama_sampler* chain, const std::vector<float>& logits) {
    std::vector<llama_token_data> candidates(logits.size());
    for (size_t i = 0; i < logits.size(); ++i) candidates[i] = {llama_token(i), logits[i], 0.0f};
    llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
    llama_sampler_apply(chain, &all);
    const llama_token token = all.data[all.selected].id;
    llama_sampler_accept(chain, token);
    return token;
}

struct Case {
    int vocab;
    float temperature;
    std::uint32_t seed;
};

class SamplerMatchesChain : public testing::TestWithParam<Case> {};

// Each step's logits are a fixed ranking, positive and negative, nudged by small noise: without
// the penalty the same few tokens would win every time, so the penalty's window, its counts and
// the tokens leaving it decide what comes out over 400 steps.
TEST_P(SamplerMatchesChain, PicksTheSameTokens) {
    const Case c = GetParam();
    std::mt19937 random(c.seed);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<float> base(size_t(c.vocab));
    for (int i = 0; i < c.vocab; ++i) base[size_t(i)] = 1.0f - 2.0f * float(i % 97) / 96.0f;

    LlamaSampler ours(c.vocab, c.temperature, c.seed);
    ASSERT_TRUE(ours.isValid());
    llama_sampler* chain = llamaChain(c.vocab, c.temperature, c.seed);
    std::set<llama_token> seen;
    for (int step = 0; step < 400; ++step) {
        std::vector<float> logits = base;
        for (float& l : logits) l += noise(random);
        // Now and then every token is negative: the penalty multiplies. Greedy gets them level
        // (among equals the first token not recent wins); sampling keeps the noise, as the two
        // may keep different ones of logits tied at the 40th place.
        if (step % 50 == 0) {
            for (float& l : logits) l = c.temperature <= 0.01f ? -0.5f : -0.5f + noise(random);
        }
        std::vector<float> mine = logits;
        const llama_token expected = sampleWithChain(chain, logits);
        ASSERT_EQ(ours.sample(mine.data()), expected) << "step " << step;
        seen.insert(expected);
    }
    llama_sampler_free(chain);
    EXPECT_GT(seen.size(), 20u);  // the penalty moved the choice around, beyond the top few
}

INSTANTIATE_TEST_SUITE_P(Chains, SamplerMatchesChain,
                         testing::Values(Case{1000, 0.0f, 1}, Case{1000, 0.01f, 2}, Case{1000, 0.3f, 3},
                                         Case{1000, 1.0f, 4}, Case{151936, 0.0f, 5}, Case{151936, 0.3f, 6}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return "vocab" + std::to_string(info.param.vocab) + "_temperature" +
                                    std::to_string(int(info.param.temperature * 100)) + "pct";
                         });

}  // namespace
