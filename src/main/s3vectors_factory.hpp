// The factory of S3 Vectors, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "s3vectors" and the change log beside it, loaded once the server answers;
// keeps services::s3vectors::VectorStore. Throws Failure for a catalog store that does not seal.
BuiltService s3vectors(Build& build);

}  // namespace quoravin
