// MachineImages: DescribeImages over the fixed image catalog of the configuration. Reads only
// the catalog, which never changes: safe to share between threads.
#pragma once

#include <string>
#include <vector>

#include "models/ec2/catalog.hpp"

namespace quoravin::services::ec2::images {

class MachineImages {
  public:
    MachineImages(models::ec2::catalog::ImageCatalog catalog, std::string account);

    // The catalog's images in image ID order that the selection picks and its filters keep.
    // An unknown requested ID throws "InvalidAMIID.NotFound"; owners that name neither "self"
    // nor the account give an empty list; an unknown filter name reached by an image throws
    // "InvalidParameterValue".
    std::vector<models::ec2::catalog::MachineImage> describe(
        const models::ec2::catalog::Selection& selection,
        const std::vector<std::string>& owners) const;

  private:
    models::ec2::catalog::ImageCatalog catalog_;
    std::string account_;
};

}  // namespace quoravin::services::ec2::images
