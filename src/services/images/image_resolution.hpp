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
};

using ImageResolutionHandle = std::shared_ptr<const ImageResolution>;

}  // namespace quoravin::services::images
