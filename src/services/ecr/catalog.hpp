// Catalog: the repositories of one account in every region, kept in memory only (it starts empty
// at every start). Held by the engine's region state: every read and change holds its lock
// (shared for a read) for the whole lookup-and-replace; callers get copies. Owned by the Ecr
// service (ecr.hpp), which hands it to the components that keep repository records; safe from
// any thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "models/ecr/records.hpp"
#include "models/error.hpp"
#include "services/engine/region_state.hpp"

namespace quoravin::services::ecr {

using models::ecr::Repository;
using models::ecr::RepositoryName;
using models::region::Region;

// A repository's region and name.
using Key = std::pair<Region, RepositoryName>;
// One region's repositories, ordered by name in byte order.
using Repositories = std::map<RepositoryName, Repository>;

class Catalog {
  public:
    explicit Catalog(std::string account) : account_(std::move(account)) {}
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    const std::string& account() const { return account_; }

    // "RepositoryNotFoundException" (400) "The repository with name '{name}' does not exist in
    // the registry with id '{account}'".
    AwsError repository_not_found(const RepositoryName& name) const;
    // "RepositoryAlreadyExistsException" (400) "The repository with name '{name}' already
    // exists in the registry with id '{account}'".
    AwsError already_exists(const RepositoryName& name) const;

    // A copy of the repository; throws repository_not_found.
    Repository repository(const Region& region, const RepositoryName& name) const;
    // Throws already_exists when the key is in the catalog.
    void refuse_duplicate(const Region& region, const RepositoryName& name) const;
    // Inserts a copy unless the key is taken meanwhile (already_exists).
    void insert(const Repository& repository) const;
    // Removes the key; one already gone is no error.
    void remove(const Region& region, const RepositoryName& name) const;
    // No names: every repository of the region in name order. Otherwise one per name in the
    // given order, duplicates repeated; the first missing one throws its not-found error.
    std::vector<Repository> repositories(const Region& region,
                                         const std::vector<RepositoryName>& names) const;
    // The repository passed through `edit` and put back, as the updated copy; throws not-found
    // and changes nothing for a missing one.
    template <class Change>
    Repository change(const Region& region, const RepositoryName& name, Change&& edit) const;

  private:
    std::string account_;
    // The repositories of each region. A change works on a copy of its record and stores it
    // only when it returns, so there is nothing to undo.
    mutable services::engine::RegionState<Repositories, services::engine::NoNotice> regions_{
        services::engine::Rollback::journal};
};

template <class Change>
inline Repository Catalog::change(const Region& region, const RepositoryName& name,
                                  Change&& edit) const {
    return regions_.update(region, [&](auto& change) {
        auto& repositories = change.state();
        const auto found = repositories.find(name);
        if (found == repositories.end()) throw repository_not_found(name);
        auto copy = found->second;
        edit(copy);
        found->second = copy;
        return copy;
    });
}

}  // namespace quoravin::services::ecr
