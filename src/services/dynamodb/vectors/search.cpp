/*
 * Checks a search condition and selects the best entries. `validate_condition` walks the condition
 * tree and either returns, with the compared names added to `seen`, or throws at the first leaf it
 * cannot accept. `Ranking` takes entries one by one through `offer`, holding no more than `top_k`
 * between calls, and `best` ends its use by sorting and handing them over.
 */
#include "services/dynamodb/vectors/search.hpp"

#include <algorithm>

#include "models/error.hpp"
#include "services/dynamodb/vectors/score.hpp"

namespace quoravin::services::dynamodb::vectors::search {

namespace ast = expression::ast;

namespace {

AwsError only_equality() {
    return AwsError("ValidationException",
                    "Search conditions support equality joined with AND only", 400);
}

}  // namespace

void validate_condition(const ast::Condition& condition, const VectorIndex& index,
                        std::set<std::string>& seen) {
    // Explicit stack: the parser bounds the depth, but nothing here needs to recurse.
    std::vector<const ast::Condition*> pending{&condition};
    while (!pending.empty()) {
        const auto* node = pending.back();
        pending.pop_back();
        if (const auto* both = std::get_if<ast::And>(&node->node)) {
            // The stack is last in, first out, so leaves are checked from left to right and the
            // leftmost fault decides the error.
            pending.push_back(&*both->right);  // the left is examined first
            pending.push_back(&*both->left);
            continue;
        }
        const auto* compare = std::get_if<ast::Compare>(&node->node);
        if (compare == nullptr || compare->comparator != ast::Comparator::Equal) {
            throw only_equality();
        }
        const auto* path = std::get_if<ast::Path>(&compare->left.node);
        // The sides are not interchangeable: the path must be on the left and the value on the
        // right, so `:v = Genre` is refused.
        if (path == nullptr || !std::holds_alternative<ast::Value>(compare->right.node)) {
            throw only_equality();
        }
        const bool searchable =
            path->elements.size() == 1 &&
            std::any_of(index.search_schema.begin(), index.search_schema.end(),
                        [&](const auto& element) { return element.name == path->top(); });
        // `insert` reports false for a name already present, so `Genre = :a AND Genre = :b` fails
        // at the second leaf. Names the caller passes in `seen` count as used too, and a throw
        // leaves those already added.
        if (!searchable || !seen.insert(path->top()).second) {
            throw AwsError("ValidationException",
                           "Search conditions require distinct top-level search schema attributes",
                           400);
        }
    }
}

Ranking::Ranking(DistanceFunction distance, std::size_t top_k)
    : distance_(distance), top_k_(top_k) {
    // One slot extra, because `offer` pushes before it evicts; the heap then never reallocates.
    heap_.reserve(top_k + 1);
}

bool Ranking::before(const Scored& a, const Scored& b) const {
    if (ranks_before(distance_, a.score, b.score)) return true;
    if (ranks_before(distance_, b.score, a.score)) return false;
    // Compares the keys themselves, not their addresses, so ties do not depend on memory layout or
    // on the order of offers.
    return *a.key < *b.key;
}

void Ranking::offer(const Scored& scored) {
    // The heap's top is the worst kept entry.
    auto worse_on_top = [this](const Scored& a, const Scored& b) { return before(a, b); };
    heap_.push_back(scored);
    std::push_heap(heap_.begin(), heap_.end(), worse_on_top);
    // With `top_k` 2 and EUCLIDEAN scores 3, 1, 2, the third push makes three entries and the pop
    // removes 3. A `top_k` of 0 drops each entry at once.
    if (heap_.size() > top_k_) {
        std::pop_heap(heap_.begin(), heap_.end(), worse_on_top);
        heap_.pop_back();
    }
}

std::vector<Scored> Ranking::best() && {
    // A heap guarantees only its top, so the rest still needs sorting. The result is moved out,
    // which is why the method needs an rvalue.
    std::sort(heap_.begin(), heap_.end(),
              [this](const Scored& a, const Scored& b) { return before(a, b); });
    return std::move(heap_);
}

}  // namespace quoravin::services::dynamodb::vectors::search
