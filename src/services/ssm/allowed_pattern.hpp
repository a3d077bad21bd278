// AllowedPatterns: the AllowedPattern texts of parameters compiled once through RE2 (linear
// time, memory bounded) and kept by text, so that the puts that check a value against a stored
// pattern do not compile it again. Owned by one ParameterStore; safe to share between threads
// (its own lock is a leaf, held only to find or keep an entry).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace re2 {
class RE2;
}

namespace quoravin::services::ssm {

class AllowedPatterns {
  public:
    AllowedPatterns();
    ~AllowedPatterns();
    AllowedPatterns(const AllowedPatterns&) = delete;
    AllowedPatterns& operator=(const AllowedPatterns&) = delete;

    // The compiled `pattern`; null when RE2 refuses it (a syntax it does not have, such as a
    // back-reference or a look-around, or one past the memory bound).
    std::shared_ptr<const re2::RE2> compiled(std::string_view pattern);

    // Whether `value` matches the whole of `pattern`.
    static bool matches(const re2::RE2& pattern, std::string_view value);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> kept_;
};

}  // namespace quoravin::services::ssm
