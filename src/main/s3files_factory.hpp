// The factory of S3 Files, in the one shape of main/factory.hpp, registered in main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "s3files"; takes S3 and IAM, and with `s3.files_nfs` the local NFS provider
// settings and the authorizer of file-system roles for "s3files.amazonaws.com"; keeps
// services::s3files::FileStore.
BuiltService s3files(Build& build);

}  // namespace quoravin
