#include "services/ssm/allowed_pattern.hpp"

#include <re2/re2.h>

namespace quoravin::services::ssm {

namespace {

// The memory one compiled pattern may take, and how many patterns are kept before the cache
// starts again: a bound on what request texts can make the process hold.
constexpr std::int64_t pattern_memory = 1 << 20;
constexpr std::size_t kept_patterns = 256;

}  // namespace

AllowedPatterns::AllowedPatterns() = default;
AllowedPatterns::~AllowedPatterns() = default;

std::shared_ptr<const re2::RE2> AllowedPatterns::compiled(std::string_view pattern) {
    const std::string text(pattern);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = kept_.find(text); found != kept_.end()) return found->second;
    }
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(pattern_memory);
    auto made = std::make_shared<const re2::RE2>(text, options);
    if (!made->ok()) return nullptr;
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kept_patterns) kept_.clear();
    kept_.emplace(text, made);
    return made;
}

bool AllowedPatterns::matches(const re2::RE2& pattern, std::string_view value) {
    return RE2::FullMatch(value, pattern);
}

}  // namespace quoravin::services::ssm
