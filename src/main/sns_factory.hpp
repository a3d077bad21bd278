// The SNS factory: builds the one SNS service of the installation over the catalog "sns" and its
// change log, delivering to the given SQS service. Runs once during assembly.
#pragma once

#include <memory>

namespace quoravin {

struct Foundation;
class Catalogs;

namespace services::sns {
class Sns;
}
namespace services::sqs {
class Sqs;
}
namespace services::invocation {
class FunctionInvocation;
}

// `functions` runs the functions of Lambda subscriptions; without it Subscribe refuses them.
// Throws Failure with the text that ends the start.
std::shared_ptr<services::sns::Sns> sns(
    const Foundation& foundation, const Catalogs& catalogs, std::shared_ptr<services::sqs::Sqs> sqs,
    std::shared_ptr<const services::invocation::FunctionInvocation> functions = nullptr);

}  // namespace quoravin
