// The S3-family documents built into the executable: the published service models and the
// operation index generated from them (scripts/family_models.py), each as gzip bytes. Constant
// data, safe to read from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::s3::families::embedded {

// The operation index: `botocore_version` and `families` → family → `operations` → operation
// → `http` (`method`, `requestUri`, `responseCode`), with each family's API version, protocol
// and signing name.
std::string_view index_gzip();
// The model collection: family name → the family's service model document.
std::string_view models_gzip();

}  // namespace quoravin::services::s3::families::embedded
