// The S3-family documents built into the executable: the published service models and the
// operation index generated from them (scripts/family_models.py), each as gzip bytes, and the
// inflater that reads them. Constant data and a pure function, safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::s3::family_models {

// The operation index: `botocore_version` and `families` → family → `operations` → operation
// → `http` (`method`, `requestUri`, `responseCode`), with each family's API version, protocol
// and signing name.
std::string_view index_gzip();
// The model collection: family name → the family's service model document.
std::string_view models_gzip();

// Inflates gzip bytes; throws std::runtime_error when they are not a whole gzip stream.
std::string gunzip(std::string_view bytes);

}  // namespace quoravin::models::s3::family_models
