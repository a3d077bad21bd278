// The S3 on Outposts request layer: takes S3 Control and the endpoint the S3 factory kept, to
// which it hands the data calls signed for "s3-outposts".
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Throws Failure "S3 data endpoint unavailable" when S3's endpoint is not built.
BuiltService s3_outposts(Build& build);

}  // namespace quoravin
