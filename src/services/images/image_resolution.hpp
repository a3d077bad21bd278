// ImageResolution: turns the image a workload names, exactly as its user wrote it, into the image
// the container runtime pulls and runs. Users depend on this interface only; the ECR service
// provides the implementation. Implementations are shared by reference counting and safe to call
// from many threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quoravin::services::images {

class ImageResolution {
  public:
    virtual ~ImageResolution() = default;

    // The image to hand to the container runtime, used unchanged; throws AwsError. May block
    // while a registry it depends on starts.
    virtual std::string resolve(std::string_view image) const = 0;
    // The image as `resolve` gives it, pinned to what it names now: an image the resolution
    // keeps a catalog of becomes its repository's reference with the digest ("…@sha256:…") that
    // its tag or digest names at this moment, so that a later push of the tag does not change
    // what runs it. Throws as `resolve` does, and when the catalog lacks the tag or digest.
    // An implementation without a catalog pins nothing.
    virtual std::string pin(std::string_view image) const { return resolve(image); }
};

using ImageResolutionHandle = std::shared_ptr<const ImageResolution>;

}  // namespace quoravin::services::images
