/*
 * Reads and changes one account's repository records, a region at a time. Each method hands a
 * callback to the region state, through `read` for lookups and `update` for changes, and a refusal
 * is thrown from inside that callback.
 */
#include "services/ecr/catalog.hpp"

namespace quoravin::services::ecr {

AwsError Catalog::repository_not_found(const RepositoryName& name) const {
    return AwsError("RepositoryNotFoundException",
                    "The repository with name '" + name.as_str() +
                        "' does not exist in the registry with id '" + account_ + "'",
                    400);
}

AwsError Catalog::already_exists(const RepositoryName& name) const {
    return AwsError("RepositoryAlreadyExistsException",
                    "The repository with name '" + name.as_str() +
                        "' already exists in the registry with id '" + account_ + "'",
                    400);
}

Repository Catalog::repository(const Region& region, const RepositoryName& name) const {
    return regions_.read(region, [&](const Repositories& repositories) {
        const auto found = repositories.find(name);
        if (found == repositories.end()) throw repository_not_found(name);
        return found->second;
    });
}

// A pass reserves nothing: another thread can take the name once this read ends, which is why
// `insert` tests again by itself.
void Catalog::refuse_duplicate(const Region& region, const RepositoryName& name) const {
    regions_.read(region, [&](const Repositories& repositories) {
        if (repositories.contains(name)) throw already_exists(name);
    });
}

void Catalog::insert(const Repository& repository) const {
    regions_.update(repository.region, [&](auto& change) {
        // `try_emplace` leaves an existing record untouched and reports false in `second`, so the
        // test and the insertion are one step.
        if (!change.state().try_emplace(repository.name, repository).second) {
            throw already_exists(repository.name);
        }
    });
}

void Catalog::remove(const Region& region, const RepositoryName& name) const {
    // Erasing by key yields a count, zero for an absent name; ignoring it lets a removal be
    // repeated.
    regions_.update(region, [&](auto& change) { change.state().erase(name); });
}

std::vector<Repository> Catalog::repositories(const Region& region,
                                              const std::vector<RepositoryName>& names) const {
    return regions_.read(region, [&](const Repositories& repositories) {
        std::vector<Repository> out;
        if (names.empty()) {
            for (const auto& [name, repository] : repositories) out.push_back(repository);
            return out;
        }
        // A throw here discards what `out` has gathered, so the caller gets the complete list or
        // none of it.
        for (const auto& name : names) {
            const auto found = repositories.find(name);
            if (found == repositories.end()) throw repository_not_found(name);
            out.push_back(found->second);
        }
        return out;
    });
}

}  // namespace quoravin::services::ecr
