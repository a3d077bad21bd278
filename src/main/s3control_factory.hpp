// The factory of S3 Control, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "s3control"; takes S3 (its service and its endpoint), gives S3 the account's
// public access switches and keeps services::s3control::S3Control.
BuiltService s3control(Build& build);

}  // namespace quoravin
