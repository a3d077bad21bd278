// SecretListing: the secrets one ListSecrets selected, in listing order, over the catalog state
// it was taken from (a copy that shares its structure, so taking it costs no pass over the
// catalog). An unfiltered listing reads its region's index and finds a page's first secret in
// O(log n); a filtered one holds the matches it walked. Made per request and read by its thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/secretsmanager/book.hpp"

namespace quoravin::services::secretsmanager {

class SecretListing {
  public:
    // The secrets of `region` in `state`, every one or only those not scheduled for deletion
    // (`with_deleted`), or only `selected` (in ascending listing order) when given; reversed
    // with `descending`.
    SecretListing(Book::State state, std::string region, bool with_deleted, bool descending,
                  std::optional<std::vector<Book::Listed>> selected = std::nullopt);

    std::size_t size() const;
    // The secrets at positions [start, start + count) of the listing; fewer at its end.
    std::vector<std::shared_ptr<const Secret>> slice(std::size_t start, std::size_t count) const;

  private:
    Book::State state_;
    std::string region_;
    bool with_deleted_;
    bool descending_;
    std::optional<std::vector<Book::Listed>> selected_;
};

}  // namespace quoravin::services::secretsmanager
