// The SQS factory: builds the one SQS service of the installation over the catalog "sqs" and
// its change log, handing out queue URLs under the given endpoint. Runs once during assembly.
#pragma once

#include <memory>
#include <string>

namespace quoravin {

struct Foundation;
class Catalogs;

namespace services::sqs {
class Sqs;
}

// Throws Failure with the text that ends the start.
std::shared_ptr<services::sqs::Sqs> sqs(const Foundation& foundation, const Catalogs& catalogs,
                                        std::string queue_endpoint);

}  // namespace quoravin
