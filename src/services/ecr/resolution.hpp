// EcrImages: image resolution for workloads over the ECR catalog. An image of this account's
// registry in any form (models::ecr::AccountRegistry: an ECR image URI
// "{account}.dkr.ecr.{region}.amazonaws.com/{name}", its host with a port, or a reference on the
// registry's port under "localhost" or "127.0.0.1", each with an optional ":tag" or "@digest")
// becomes the same repository in the local registry as its repository URI names it, the suffix
// kept; any other image name passes through unchanged without touching the registry. Nothing is
// cached: every call looks the repository up again; a pinned image is looked up in the registry
// at each call. Holds only the shared Ecr; safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/images/image_resolution.hpp"

namespace quoravin::services::ecr {
class Ecr;
}

namespace quoravin::services::ecr::resolution {

class EcrImages final : public services::images::ImageResolution {
  public:
    explicit EcrImages(std::shared_ptr<const Ecr> ecr);

    // An ECR host's image is looked up in the catalog: throws the name's
    // "InvalidParameterException", "RepositoryNotFoundException" for another account or a
    // repository missing from the URI's region, and the registry host's "InternalFailure". One
    // named on the registry's port is not looked up (its pull through the port is). Does not
    // check that the tag or digest exists in the registry.
    std::string resolve(std::string_view image) const override;
    // An image of this account's registry in any form becomes "{repository URI}@{digest}", the
    // digest of the manifest that the tag ("latest" when none is given) or
    // digest names in the registry now; other names pass through as resolve gives them. Throws as
    // resolve does, the image error of ECR ("ImageNotFoundException" 400 for a tag or digest the
    // repository lacks), and "InternalFailure" for a registry that fails.
    std::string pin(std::string_view image) const override;

  private:
    std::shared_ptr<const Ecr> ecr_;
};

}  // namespace quoravin::services::ecr::resolution
