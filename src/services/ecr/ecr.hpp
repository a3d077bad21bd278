// Ecr: the ECR service object, the catalog of the account's repositories in every region
// (catalog.hpp), and the collaborators through which image data is reached: the registry
// container and the client of its HTTP API. No catalog lock is held across a wait on the
// registry; callers get copies. Policies and tags (policies.hpp) and registry logins (logins.hpp)
// are components it hands out. Shared by reference counting; safe from any thread.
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
#include "services/ecr/catalog.hpp"
#include "services/ecr/host.hpp"
#include "services/ecr/images.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::clients::registry {
class Registry;
}

namespace quoravin::services::ecr {

using models::ecr::NewRepository;
using models::ecr::TagMutability;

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

    const std::string& account() const { return catalog_.account(); }
    const host::RegistryHost& host() const { return *host_; }
    // This account's registry on the registry host's port: what tells its images from others.
    models::ecr::AccountRegistry own_registry() const;
    const clients::registry::Registry& registry() const { return *registry_; }
    const ids::IdSource& ids() const { return *ids_; }

    // The catalog's refusals and reads (catalog.hpp).
    AwsError repository_not_found(const RepositoryName& name) const {
        return catalog_.repository_not_found(name);
    }
    AwsError already_exists(const RepositoryName& name) const {
        return catalog_.already_exists(name);
    }
    Repository repository(const Region& region, const RepositoryName& name) const {
        return catalog_.repository(region, name);
    }
    void refuse_duplicate(const Region& region, const RepositoryName& name) const {
        catalog_.refuse_duplicate(region, name);
    }
    // The record CreateRepository stores (not inserted): ARN, URI on the registry's port,
    // created now, the settings and tags of `created`, no policies.
    Repository repository_from(const Region& region, const NewRepository& created) const;
    // The catalog's changes and listing (catalog.hpp).
    void insert(const Repository& repository) const { catalog_.insert(repository); }
    void remove(const Region& region, const RepositoryName& name) const {
        catalog_.remove(region, name);
    }
    std::vector<Repository> repositories(const Region& region,
                                         const std::vector<RepositoryName>& names) const {
        return catalog_.repositories(region, names);
    }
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

    // Images (images.hpp). The requested image as the registry has it, asked by its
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
    Catalog catalog_;
    std::shared_ptr<const host::RegistryHost> host_;
    std::shared_ptr<const clients::registry::Registry> registry_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::unique_ptr<const Policies> policies_;
    std::unique_ptr<const Logins> logins_;
};

}  // namespace quoravin::services::ecr
