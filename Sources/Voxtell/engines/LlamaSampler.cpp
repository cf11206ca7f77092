#include "engines/LlamaSampler.h"

#include <algorithm>

namespace voxtell::engines {

LlamaSampler::LlamaSampler(int vocabSize, float temperature, std::uint32_t seed)
    : vocabSize_(vocabSize), candidates_(std::size_t(std::max(vocabSize, 0))) {
    recent_.reserve(window);
    counts_.reserve(window);
    rest_ = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (!rest_) return;
    if (temperature <= 0.01f) {
        llama_sampler_chain_add(rest_, llama_sampler_init_greedy());
    } else {
        llama_sampler_chain_add(rest_, llama_sampler_init_top_k(40));
        llama_sampler_chain_add(rest_, llama_sampler_init_top_p(0.9f, 1));
        llama_sampler_chain_add(rest_, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(rest_, llama_sampler_init_dist(seed));
    }
}

LlamaSampler::~LlamaSampler() {
    if (rest_) llama_sampler_free(rest_);
}

llama_token LlamaSampler::sample(float* logits) {
    // The penalty as llama.cpp's applies it (no frequency or presence part): a positive logit
    // is divided, any other multiplied, so a recent token always loses.
    for (const auto& [token, count] : counts_) {
        float& logit = logits[token];
        if (logit <= 0) {
            logit *= repeatPenalty;
        } else {
            logit /= repeatPenalty;
        }
    }
    for (int id = 0; id < vocabSize_; ++id) candidates_[std::size_t(id)] = {id, logits[id], 0.0f};
    llama_token_data_array all{candidates_.data(), candidates_.size(), -1, false};
    llama_sampler_apply(rest_, &all);
    const llama_token token = all.data[all.selected].id;
    llama_sampler_accept(rest_, token);
    accept(token);
    return token;
}

void LlamaSampler::accept(llama_token token) {
    const auto count = [this](llama_token t) {
        return std::ranges::find(counts_, t, &std::pair<llama_token, int>::first);
    };
    if (recent_.size() < std::size_t(window)) {
        recent_.push_back(token);
    } else {
        const auto old = count(recent_[oldest_]);
        if (--old->second == 0) counts_.erase(old);
        recent_[oldest_] = token;
        oldest_ = (oldest_ + 1) % recent_.size();
    }
    if (const auto it = count(token); it != counts_.end()) {
        ++it->second;
    } else {
        counts_.emplace_back(token, 1);
    }
}

}  // namespace voxtell::engines
