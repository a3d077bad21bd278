#include "models/json/nesting.hpp"

#include <utility>
#include <vector>

#include "models/json/reader.hpp"

namespace quoravin::models::json {

std::size_t readable_depth() { return ReadOptions{}.max_depth - 1; }

std::size_t nesting(const nlohmann::json& value, std::size_t limit) {
    if (!value.is_structured()) return 0;
    // The containers open on the way down, each with its next unseen part: memory grows with
    // the depth, never with the width.
    using Position = nlohmann::json::const_iterator;
    std::vector<std::pair<Position, Position>> open;
    open.emplace_back(value.cbegin(), value.cend());
    std::size_t deepest = 1;
    while (!open.empty()) {
        auto& [next, end] = open.back();
        if (next == end) {
            open.pop_back();
            continue;
        }
        const nlohmann::json& part = *next;
        ++next;
        if (!part.is_structured()) continue;
        open.emplace_back(part.cbegin(), part.cend());
        if (open.size() > deepest) {
            deepest = open.size();
            if (deepest > limit) break;
        }
    }
    return deepest;
}

}  // namespace quoravin::models::json
