#include "main/kinesis_factory.hpp"

#include "main/foundation.hpp"
#include "routes/kinesis/descriptor.hpp"
#include "routes/kinesis/kinesis_endpoint.hpp"
#include "services/kinesis/kinesis.hpp"

namespace quoravin {

BuiltService kinesis(Build& build) {
    const auto& foundation = *build.foundation;
    // Its streams live in memory only, so there is nothing to load.
    auto service = std::make_shared<services::kinesis::Kinesis>(
        std::string(foundation.account.as_str()), foundation.clock);
    build.shared.keep(service);
    return {std::string(routes::kinesis::name),
            std::make_shared<routes::kinesis::KinesisEndpoint>(service)};
}

}  // namespace quoravin
