// The CloudWatch factory: opens the installation's metric store under the data directory with
// the retention the environment sets, and builds the one CloudWatch service over it. Runs once
// during assembly.
#pragma once

#include <memory>

namespace quoravin {

struct Foundation;
class Catalogs;

namespace services::cloudwatch {
class CloudWatch;
}

// Throws Failure with the text that ends the start.
std::shared_ptr<services::cloudwatch::CloudWatch> cloudwatch(const Foundation& foundation,
                                                             const Catalogs& catalogs);

}  // namespace quoravin
