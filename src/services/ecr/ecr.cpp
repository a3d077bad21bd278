#include "services/ecr/ecr.hpp"

#include "clients/client_error.hpp"
#include "clients/registry/registry.hpp"
#include "services/ecr/logins.hpp"
#include "services/ecr/policies.hpp"

namespace quoravin::services::ecr {

Ecr::Ecr(std::string account, std::shared_ptr<const host::RegistryHost> host,
         std::shared_ptr<const clients::registry::Registry> registry,
         std::shared_ptr<const ids::IdSource> ids, std::shared_ptr<const clock::Clock> clock)
    : account_(std::move(account)),
      host_(std::move(host)),
      registry_(std::move(registry)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      policies_(std::make_unique<const Policies>(*this)),
      logins_(std::make_unique<const Logins>(host_, ids_, clock_)) {}

Ecr::~Ecr() = default;

models::ecr::AccountRegistry Ecr::own_registry() const {
    return models::ecr::AccountRegistry{models::account::AccountId(account_), host_->port()};
}

AwsError Ecr::repository_not_found(const RepositoryName& name) const {
    return AwsError("RepositoryNotFoundException",
                    "The repository with name '" + name.as_str() +
                        "' does not exist in the registry with id '" + account_ + "'",
                    400);
}

AwsError Ecr::already_exists(const RepositoryName& name) const {
    return AwsError("RepositoryAlreadyExistsException",
                    "The repository with name '" + name.as_str() +
                        "' already exists in the registry with id '" + account_ + "'",
                    400);
}

Repository Ecr::repository(const Region& region, const RepositoryName& name) const {
    return catalog_.read(region, [&](const Repositories& repositories) {
        const auto found = repositories.find(name);
        if (found == repositories.end()) throw repository_not_found(name);
        return found->second;
    });
}

void Ecr::refuse_duplicate(const Region& region, const RepositoryName& name) const {
    catalog_.read(region, [&](const Repositories& repositories) {
        if (repositories.contains(name)) throw already_exists(name);
    });
}

Repository Ecr::repository_from(const Region& region, const NewRepository& created) const {
    return Repository{
        .name = created.name,
        .region = region,
        .registry_id = account_,
        .arn = models::ecr::repository_arn(region, account_, created.name),
        .uri = models::ecr::repository_uri(host_->port(), region, created.name),
        .tag_mutability = created.tag_mutability,
        .scan_on_push = created.scan_on_push,
        .encryption = created.encryption,
        .tags = created.tags,
        .policy = std::nullopt,
        .lifecycle_policy = std::nullopt,
        .created_at = clock_->now(),
    };
}

void Ecr::insert(const Repository& repository) const {
    catalog_.update(repository.region, [&](auto& change) {
        if (!change.state().try_emplace(repository.name, repository).second) {
            throw already_exists(repository.name);
        }
    });
}

void Ecr::remove(const Region& region, const RepositoryName& name) const {
    catalog_.update(region, [&](auto& change) { change.state().erase(name); });
}

std::vector<Repository> Ecr::repositories(const Region& region,
                                          const std::vector<RepositoryName>& names) const {
    return catalog_.read(region, [&](const Repositories& repositories) {
        std::vector<Repository> out;
        if (names.empty()) {
            for (const auto& [name, repository] : repositories) out.push_back(repository);
            return out;
        }
        for (const auto& name : names) {
            const auto found = repositories.find(name);
            if (found == repositories.end()) throw repository_not_found(name);
            out.push_back(found->second);
        }
        return out;
    });
}

Repository Ecr::put_scan_on_push(const Region& region, const RepositoryName& name,
                                 bool scan_on_push) const {
    return change(region, name,
                  [&](Repository& repository) { repository.scan_on_push = scan_on_push; });
}

Repository Ecr::put_tag_mutability(const Region& region, const RepositoryName& name,
                                   TagMutability mutability) const {
    return change(region, name,
                  [&](Repository& repository) { repository.tag_mutability = mutability; });
}

Repository Ecr::open(const Region& region, const RepositoryName& name) const {
    auto found = repository(region, name);
    host_->ensure();
    return found;
}

std::set<std::string> Ecr::image_digests(const Repository& repository) const {
    std::set<std::string> out;
    for (const auto& detail : image_details(repository)) out.insert(detail.image_digest);
    return out;
}

AwsError Ecr::registry_failure(const std::exception& error) const {
    host_->lost();
    return AwsError::internal(error.what());
}

void Ecr::delete_manifests(const Repository& repository,
                           const std::set<std::string>& digests) const {
    try {
        for (const auto& digest : digests) {
            registry_->delete_manifest(repository.path(), models::ecr::ImageDigest::parse(digest));
        }
    } catch (const clients::ClientError& error) {
        throw registry_failure(error);
    }
}

}  // namespace quoravin::services::ecr
