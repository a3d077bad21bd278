/*
 * Serves pages of one region's secrets out of a catalog state held by the listing itself.
 * Positions come either from the ready selection, when there is one, or from the state's own
 * index, and each is looked up in that same state to get the secret.
 */
#include "services/secretsmanager/listing.hpp"

#include <algorithm>

namespace quoravin::services::secretsmanager {

SecretListing::SecretListing(Book::State state, std::string region, bool with_deleted,
                             bool descending, std::optional<std::vector<Book::Listed>> selected)
    : state_(std::move(state)),
      region_(std::move(region)),
      with_deleted_(with_deleted),
      descending_(descending),
      selected_(std::move(selected)) {}

std::size_t SecretListing::size() const {
    // With a selection, the region's index and the deleted flag play no part in the count.
    return selected_ ? selected_->size() : state_.listing(region_, with_deleted_).size();
}

std::vector<std::shared_ptr<const Secret>> SecretListing::slice(std::size_t start,
                                                                std::size_t count) const {
    const auto total = size();
    // Must come before the next line, whose unsigned subtraction would wrap if start were past the
    // end.
    if (start >= total) return {};
    count = std::min(count, total - start);
    // Positions in ascending order: a descending listing's page is the mirrored range.
    const auto first = descending_ ? total - start - count : start;
    std::vector<std::shared_ptr<const Secret>> out;
    out.reserve(count);
    const auto add = [&](const Book::Listed& listed) {
        const auto* entry = state_.find(Key{region_, listed.second});
        // A name without an entry is skipped, so a page can hold fewer than `count` secrets.
        if (entry != nullptr) out.push_back(entry->secret);
    };
    if (selected_) {
        for (std::size_t n = first; n < first + count; ++n) add((*selected_)[n]);
    } else {
        auto it = state_.listing(region_, with_deleted_).nth(first);
        for (std::size_t n = 0; n < count; ++n, ++it) add(it->first);
    }
    if (descending_) std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quoravin::services::secretsmanager
