#include "engines/LlamaSampler.h"

#include <algorithm>
#include <limits>

namespace voxtell::engines {

namespace {

// The pass looks at the logits in blocks: a block with nothing above the 40th largest so far,
// as nearly every block soon is, costs a few vector comparisons.
constexpr int kBlock = 32;
// Logits gathered before the pass cuts back to the largest 40.
constexpr std::size_t kRoom = 4 * LlamaSampler::topK;

bool larger(const llama_token_data& a, const llama_token_data& b) { return a.logit > b.logit; }

}  // namespace

LlamaSampler::LlamaSampler(int vocabSize, float temperature, std::uint32_t seed)
    : vocabSize_(std::max(vocabSize, 0)), greedy_(temperature <= 0.01f) {
    recent_.reserve(window);
    counts_.reserve(window);
    largest_.reserve(kRoom);
    if (greedy_) return;
    rest_ = llama_sampler_chain_init(llama_sampler_chain_default_params());
    if (!rest_) return;
    llama_sampler_chain_add(rest_, llama_sampler_init_top_k(topK));
    llama_sampler_chain_add(rest_, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(rest_, llama_sampler_init_temp(temperature));
    llama_sampler_chain_add(rest_, llama_sampler_init_dist(seed));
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
    llama_token token = 0;
    if (greedy_) {
        // The first of the largest, as llama.cpp's greedy sampler picks.
        float best = vocabSize_ > 0 ? logits[0] : 0.0f;
        for (int id = 1; id < vocabSize_; ++id) {
            if (logits[id] > best) {
                best = logits[id];
                token = id;
            }
        }
    } else {
        keepLargest(logits);
        llama_token_data_array some{largest_.data(), largest_.size(), -1, false};
        llama_sampler_apply(rest_, &some);
        token = some.data[some.selected].id;
        llama_sampler_accept(rest_, token);
    }
    accept(token);
    return token;
}

void LlamaSampler::keepLargest(const float* logits) {
    largest_.clear();
    float floor = -std::numeric_limits<float>::infinity();
    const auto cut = [this] {
        std::nth_element(largest_.begin(), largest_.begin() + (topK - 1), largest_.end(), larger);
        largest_.resize(topK);
    };
    const auto consider = [&](int id) {
        if (!(logits[id] > floor)) return;
        largest_.push_back({id, logits[id], 0.0f});
        if (largest_.size() < kRoom) return;
        cut();
        floor = largest_.back().logit;  // the 40th largest: only a larger one comes in now
    };
    int id = 0;
    for (; id + kBlock <= vocabSize_; id += kBlock) {
        bool above = false;
        for (int i = 0; i < kBlock; ++i) above |= logits[id + i] > floor;
        if (!above) continue;
        for (int i = 0; i < kBlock; ++i) consider(id + i);
    }
    for (; id < vocabSize_; ++id) consider(id);
    if (largest_.size() > std::size_t(topK)) cut();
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
