#include "services/apigateway/selection_patterns.hpp"

#include <re2/re2.h>

#include <cstdint>

namespace quoravin::services::apigateway::mapping {

namespace {

// The memory one compiled pattern may take: patterns come from requests.
constexpr std::int64_t cached_pattern_memory = 1 << 20;

std::shared_ptr<const re2::RE2> compile_bounded(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(cached_pattern_memory);
    auto compiled = std::make_shared<const re2::RE2>(pattern, options);
    if (!compiled->ok()) return nullptr;
    return compiled;
}

std::shared_ptr<const re2::RE2> compile_whole(std::string_view pattern) {
    return compile_bounded("^(?:" + std::string(pattern) + ")$");
}

}  // namespace

// The pattern must stand on its own as well as in its anchored form, so that a pattern such as
// "a)|(b" cannot undo the anchors around it.
bool valid_selection_pattern(std::string_view pattern) {
    return compile_bounded(std::string(pattern)) && compile_whole(pattern);
}

struct SelectionPatterns::Entry {
    std::string text;
    // Null when the pattern does not compile.
    std::shared_ptr<const re2::RE2> compiled;
};

SelectionPatterns::SelectionPatterns(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

SelectionPatterns::~SelectionPatterns() = default;

std::size_t SelectionPatterns::size() const {
    const std::lock_guard lock(mutex_);
    return order_.size();
}

bool SelectionPatterns::holds(std::string_view pattern) const {
    const std::lock_guard lock(mutex_);
    return index_.contains(pattern);
}

std::shared_ptr<const re2::RE2> SelectionPatterns::compiled(std::string_view pattern) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = index_.find(pattern); found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->compiled;
        }
    }
    // Compiled outside the lock; two threads may both compile a new pattern, the first kept.
    auto compiled = compile_whole(pattern);
    const std::lock_guard lock(mutex_);
    if (const auto found = index_.find(pattern); found != index_.end()) {
        order_.splice(order_.begin(), order_, found->second);
        return found->second->compiled;
    }
    order_.push_front(Entry{std::string(pattern), compiled});
    index_.emplace(order_.front().text, order_.begin());
    while (order_.size() > capacity_) {
        index_.erase(order_.back().text);
        order_.pop_back();
    }
    return compiled;
}

bool SelectionPatterns::matches(std::string_view pattern, std::string_view text) {
    const auto regex = compiled(pattern);
    return regex && re2::RE2::FullMatch(text, *regex);
}

}  // namespace quoravin::services::apigateway::mapping
