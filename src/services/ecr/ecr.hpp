// Ecr: the ECR service object, the catalog of the account's repositories in every region, kept
// in memory only (it starts empty at every start), and the collaborators through which image
// data is reached: the registry container and the client of its HTTP API. The catalog is held by
// the engine's region state: every read and change holds its lock (shared for a read) for the
// whole lookup-and-replace, never across a wait on the registry; callers get copies. Policies
// and tags (policies.hpp) and registry logins (logins.hpp) are components it hands out. Shared by
// reference counting; safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/ecr/records.hpp"
#include "models/ecr/reference.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/images.hpp"
#include "services/engine/region_state.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::clients::registry {
class Registry;
}

namespace quoravin::services::ecr {

using models::ecr::NewRepository;
using models::ecr::Repository;
using models::ecr::RepositoryName;
using models::ecr::TagMutability;
using models::region::Region;

// A repository's region and name.
using Key = std::pair<Region, RepositoryName>;
// One region's repositories, ordered by name in byte order.
using Repositories = std::map<RepositoryName, Repository>;

// The outcome of a scan: the image scanned and when.
struct ScanResult {
    models::ecr::ImageId image_id;
    clock::WallTime scanned_at;
};

class Policies;
class Logins;

class Ecr {
  public:
    Ecr(std::string account, std::shared_ptr<const host::RegistryHost> host,
        std::shared_ptr<const clients::registry::Registry> registry,
        std::shared_ptr<const ids::IdSource> ids, std::shared_ptr<const clock::Clock> clock);
    ~Ecr();
    Ecr(const Ecr&) = delete;
    Ecr& operator=(const Ecr&) = delete;

    const std::string& account() const { return account_; }
    const host::RegistryHost& host() const { return *host_; }
    // This account's registry on the registry host's port: what tells its images from others.
    models::ecr::AccountRegistry own_registry() const;
    const clients::registry::Registry& registry() const { return *registry_; }
    const ids::IdSource& ids() const { return *ids_; }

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
    // The record CreateRepository stores (not inserted): ARN, URI on the registry's port,
    // created now, the settings and tags of `created`, no policies.
    Repository repository_from(const Region& region, const NewRepository& created) const;
    // Inserts a copy unless the key is taken meanwhile (already_exists).
    void insert(const Repository& repository) const;
    // Removes the key; one already gone is no error.
    void remove(const Region& region, const RepositoryName& name) const;
    // No names: every repository of the region in name order. Otherwise one per name in the
    // given order, duplicates repeated; the first missing one throws its not-found error.
    std::vector<Repository> repositories(const Region& region,
                                         const std::vector<RepositoryName>& names) const;
    // The updated copy; a missing repository throws and changes nothing.
    Repository put_scan_on_push(const Region& region, const RepositoryName& name,
                                bool scan_on_push) const;
    Repository put_tag_mutability(const Region& region, const RepositoryName& name,
                                  TagMutability mutability) const;
    // The repository once the registry container answers: a missing repository fails first,
    // before the container is touched; then RegistryHost::ensure, whose error passes unchanged.
    Repository open(const Region& region, const RepositoryName& name) const;

    // The distinct digests of the images the registry's tags point to (image_details), in byte
    // order.
    std::set<std::string> image_digests(const Repository& repository) const;
    // Deletes the manifest of each digest in order; the first failure throws as above, the
    // manifests deleted before it staying deleted.
    void delete_manifests(const Repository& repository, const std::set<std::string>& digests) const;

    // Images (services/ecr/images.cpp). The requested image as the registry has it, asked by its
    // tag when one is given, else by its digest; a malformed or missing image is the located
    // failure. A registry failure throws "InternalFailure" (500) with the client's message.
    images::Located locate(const Repository& repository,
                           const models::ecr::RequestedImage& requested) const;
    // One detail per distinct digest that a tag points to, in the order the digests are first
    // met in the registry's tag order, each with its tags in that order. The tags' manifests are
    // fetched with at most max_manifest_fetches requests in flight. Registry failures throw as
    // above.
    std::vector<models::ecr::ImageDetail> image_details(const Repository& repository) const;
    static constexpr std::size_t max_manifest_fetches = 8;
    // The error of a one-image operation: a tag naming another digest is
    // "InvalidParameterException" with the failure's reason; anything else
    // "ImageNotFoundException" "The image with imageId {imageDigest:'{digest or null}',
    // imageTag:'{tag or null}'} does not exist within the repository with name '{name}' in the
    // registry with id '{account}'". Both 400.
    AwsError image_not_found(const RepositoryName& name,
                             const models::ecr::ImageFailure& failure) const;

    // The components: repository policies and tags (policies.hpp), registry logins
    // (logins.hpp). Each lives as long as the service.
    const Policies& policies() const { return *policies_; }
    const Logins& logins() const { return *logins_; }

    // Scans (services/ecr/scans.cpp). Scans are never run: an image the registry holds always
    // has a completed scan without findings, made now. Throws the repository's not-found error,
    // "ImageNotFoundException" (400) for a missing image or one named by neither digest nor
    // tag, "InvalidParameterException" (400) for a tag that names another digest, and
    // "InternalFailure" for the registry and its container.
    ScanResult image_scan(const Region& region, const RepositoryName& name,
                          const models::ecr::RequestedImage& requested) const;

    // "InternalFailure" for a registry call that failed; the registry is checked again (and run
    // anew when it is gone) at the next call.
    AwsError registry_failure(const std::exception& error) const;

  private:
    friend class Policies;

    // The repository under `key` passed through `change` and put back; throws not-found.
    template <class Change>
    Repository change(const Region& region, const RepositoryName& name, Change&& edit) const;

    std::string account_;
    std::shared_ptr<const host::RegistryHost> host_;
    std::shared_ptr<const clients::registry::Registry> registry_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::unique_ptr<const Policies> policies_;
    std::unique_ptr<const Logins> logins_;
    // The repositories of each region. A change works on a copy of its record and stores it
    // only when it returns, so there is nothing to undo.
    mutable services::engine::RegionState<Repositories, services::engine::NoNotice> catalog_{
        services::engine::Rollback::journal};
};

template <class Change>
inline Repository Ecr::change(const Region& region, const RepositoryName& name,
                              Change&& edit) const {
    return catalog_.update(region, [&](auto& change) {
        auto& repositories = change.state();
        const auto found = repositories.find(name);
        if (found == repositories.end()) throw repository_not_found(name);
        auto copy = found->second;
        edit(copy);
        found->second = copy;
        return copy;
    });
}

// Policy helpers of services/ecr/policies.cpp.
namespace policies {

// A copy with the selected policy set or cleared.
Repository with_policy(Repository repository, bool lifecycle, std::optional<std::string> text);
// "InvalidParameterException" (400) at 'PolicyText' ("Invalid repository policy provided:
// {detail}") or at 'LifecyclePolicyText' ("Lifecycle policy validation failure: {detail}").
AwsError invalid_policy(bool lifecycle, std::string_view detail);

}  // namespace policies

}  // namespace quoravin::services::ecr
