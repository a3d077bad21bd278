/*
 * Joins the repository records in the catalog with the image data held by the registry container.
 * Settings go through the catalog alone, while image calls take a repository copy, use its path to
 * ask the registry client and shape the answer with the helpers in images. A `ClientError` from
 * the registry is turned into an `AwsError` by `registry_failure`, which also tells the host that
 * the registry was lost. Listing image details is the one concurrent part: worker threads fill
 * separate slots and the calling thread merges them.
 */
#include "services/ecr/ecr.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "clients/client_error.hpp"
#include "clients/registry/registry.hpp"
#include "services/ecr/logins.hpp"
#include "services/ecr/policies.hpp"

namespace quoravin::services::ecr {

// Members are initialised in declaration order, so the catalog, host, ids and clock are ready
// before the two components built from them. `Logins` is given the members because the parameters
// have been moved from by then.
Ecr::Ecr(std::string account, std::shared_ptr<const host::RegistryHost> host,
         std::shared_ptr<const clients::registry::Registry> registry,
         std::shared_ptr<const ids::IdSource> ids, std::shared_ptr<const clock::Clock> clock)
    : catalog_(std::move(account)),
      host_(std::move(host)),
      registry_(std::move(registry)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      policies_(std::make_unique<const Policies>(catalog_)),
      logins_(std::make_unique<const Logins>(host_, ids_, clock_)) {}

// Defined here because the header only declares `Policies` and `Logins`, and `unique_ptr` needs
// the complete types to delete them.
Ecr::~Ecr() = default;

models::ecr::AccountRegistry Ecr::own_registry() const {
    return models::ecr::AccountRegistry{models::account::AccountId(account()), host_->port()};
}

Repository Ecr::repository_from(const Region& region, const NewRepository& created) const {
    return Repository{
        .name = created.name,
        .region = region,
        .registry_id = account(),
        .arn = models::ecr::repository_arn(region, account(), created.name),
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

Repository Ecr::put_scan_on_push(const Region& region, const RepositoryName& name,
                                 bool scan_on_push) const {
    // The edit touches one field of the current record inside the catalog's update, so a
    // concurrent change to another setting is not overwritten.
    return catalog_.change(region, name,
                           [&](Repository& repository) { repository.scan_on_push = scan_on_push; });
}

Repository Ecr::put_tag_mutability(const Region& region, const RepositoryName& name,
                                   TagMutability mutability) const {
    return catalog_.change(region, name,
                           [&](Repository& repository) { repository.tag_mutability = mutability; });
}

Repository Ecr::open(const Region& region, const RepositoryName& name) const {
    // This is a copy, so a repository removed while `ensure` waits is still returned.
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

images::Located Ecr::locate(const Repository& repository,
                            const models::ecr::RequestedImage& requested) const {
    // A request that cannot be identified comes back as a failure value, not an exception, and the
    // registry is not asked.
    auto identified = requested.identify();
    if (auto* failure = std::get_if<models::ecr::ImageFailure>(&identified)) {
        return {std::move(*failure)};
    }
    const auto& image = std::get<models::ecr::IdentifiedImage>(identified);
    try {
        const auto manifest =
            registry_->manifest(repository.path(), images::identifier_of(image).text);
        return images::located(requested, image, manifest);
    } catch (const clients::ClientError& error) {
        throw registry_failure(error);
    }
}

std::vector<models::ecr::ImageDetail> Ecr::image_details(const Repository& repository) const {
    const auto path = repository.path();
    std::vector<models::ecr::ImageTag> tags;
    try {
        tags = registry_->tags(path);
    } catch (const clients::ClientError& error) {
        throw registry_failure(error);
    }
    // The manifests are fetched a few at a time, each into its tag's slot, then merged in tag
    // order; the first failure in tag order is the answer.
    std::vector<std::optional<models::ecr::Manifest>> manifests(tags.size());
    // An exception leaving a thread's function would end the program, so each is kept in its tag's
    // slot and rethrown on the calling thread.
    std::vector<std::exception_ptr> failures(tags.size());
    // Each `next++` hands out a distinct index, so no two workers write the same slot. With 20
    // tags, eight workers share indexes 0 to 19 and each stops at the first index of 20 or more.
    std::atomic<std::size_t> next{0};
    const auto fetch = [&] {
        for (auto at = next++; at < tags.size(); at = next++) {
            try {
                manifests[at] = registry_->manifest(path, tags[at].as_str());
            } catch (...) {
                failures[at] = std::current_exception();
            }
        }
    };
    // With no tags this is 0 and the direct call returns at once; a single tag is fetched without
    // starting a thread.
    const auto workers = std::min<std::size_t>(max_manifest_fetches, tags.size());
    if (workers <= 1) {
        fetch();
    } else {
        // A `jthread` joins when destroyed, so leaving this block waits for every worker and the
        // merge below can read the slots without a lock.
        std::vector<std::jthread> running;
        running.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) running.emplace_back(fetch);
    }
    std::vector<models::ecr::ImageDetail> details;
    for (std::size_t at = 0; at < tags.size(); ++at) {
        if (failures[at]) {
            try {
                // Only a `ClientError` is translated and marks the host lost; an exception of
                // another type leaves as it was thrown.
                std::rethrow_exception(failures[at]);
            } catch (const clients::ClientError& error) {
                throw registry_failure(error);
            }
        }
        // A tag removed meanwhile has no manifest: skipped.
        if (manifests[at]) details = images::with_tag(std::move(details), *manifests[at], tags[at]);
    }
    return details;
}

AwsError Ecr::image_not_found(const RepositoryName& name,
                              const models::ecr::ImageFailure& failure) const {
    // This code means that the tag and the digest disagree, so the request's parameters are blamed
    // instead of a missing image.
    if (failure.failure_code == "ImageTagDoesNotMatchDigest") {
        return AwsError("InvalidParameterException", failure.failure_reason, 400);
    }
    return AwsError("ImageNotFoundException",
                    "The image with imageId {imageDigest:'" +
                        failure.image_id.image_digest.value_or("null") + "', imageTag:'" +
                        failure.image_id.image_tag.value_or("null") +
                        "'} does not exist within the repository with name '" + name.as_str() +
                        "' in the registry with id '" + account() + "'",
                    400);
}

}  // namespace quoravin::services::ecr
