/*
 * Dispatches an operation by asking the links in vector order; links after the match are not
 * consulted, and an exception thrown by the matching answer passes to the caller unchanged.
 */
#include "services/s3control/chain.hpp"

namespace quoravin::services::s3control {

AwsError unserved_operation() {
    return AwsError("NotImplemented", "A configured reachable local regional provider is required",
                    501);
}

nlohmann::json run_chain(const std::vector<Link>& links, const std::string& operation,
                         const nlohmann::json& input, const std::string& region,
                         const std::optional<models::caller::Caller>& caller) {
    for (const auto& link : links) {
        if (link.serves(operation, input)) return link.answer(operation, input, region, caller);
    }
    // An empty `links` ends here too.
    throw unserved_operation();
}

}  // namespace quoravin::services::s3control
