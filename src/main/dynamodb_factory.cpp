#include "main/dynamodb_factory.hpp"

#include <unistd.h>

#include <cerrno>

#include "main/foundation.hpp"
#include "models/config/refusal.hpp"
#include "models/failure.hpp"
#include "routes/dynamodb/descriptor.hpp"
#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/streams/source.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/iam/directory.hpp"
#include "services/kinesis/kinesis.hpp"
#include "services/partitions/partitions.hpp"
#include "services/s3/access.hpp"
#include "services/s3/s3.hpp"

namespace quoravin {

namespace {

std::uint64_t physical_memory() {
    errno = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) {
        throw Failure("cannot read the size of physical memory (" + os_error(errno) +
                      "); set dynamodb.max_bytes");
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

models::dynamodb::DynamoDbLimits dynamodb_limits(const models::config::DynamoDbConfig& config,
                                                 std::uint64_t physical_bytes) {
    models::dynamodb::DynamoDbLimits limits;
    limits.max_bytes = config.max_bytes.value_or(physical_bytes / 4);
    limits.max_tables = config.max_tables;
    return limits;
}

std::chrono::seconds ttl_sweep_interval(const models::config::DynamoDbConfig& config) {
    if (config.ttl_sweep_seconds < 1 || config.ttl_sweep_seconds > 3600) {
        throw Failure(models::config::refusal("dynamodb.ttl_sweep_seconds",
                                              models::config::whole_number(1, 3600)));
    }
    return std::chrono::seconds(config.ttl_sweep_seconds);
}

BuiltService dynamodb(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& section = foundation.config.dynamodb;
    const auto sweep_interval = ttl_sweep_interval(section);
    // Its tables and streams live in memory only.
    auto service = std::make_shared<services::dynamodb::DynamoDb>(services::dynamodb::DynamoDbParts{
        foundation.account.as_str(), foundation.regions.regions(), foundation.ids, foundation.clock,
        foundation.background,
        dynamodb_limits(section, section.max_bytes ? 0 : physical_memory())});
    // Kinesis streaming destinations write into Kinesis streams; a delivery task stays a
    // moment for the next write, so that steady writes do not start one task each.
    // Replicated writes of global tables cross regions where the partitions can hold them.
    service->with_region_link(foundation.partitions, foundation.pace);
    service->with_destinations(build.shared.need<services::kinesis::Kinesis>("Kinesis"),
                               foundation.pace, std::chrono::milliseconds(2));
    // Expired items go while no request comes; the patrols end with the service or the stop.
    service->settings().start_ttl_sweeps(foundation.regions.regions(), foundation.pace,
                                         sweep_interval);
    // Exports write into and imports read from S3 buckets, with S3's own authority; the
    // endpoint asks for the caller's own S3 rights first.
    auto objects = std::make_shared<services::s3::access::S3ObjectAccess>(
        build.shared.need<services::s3::S3>("S3"));
    service->with_objects({objects, objects});
    build.shared.keep(service);
    // Lambda's event source mappings read the streams in process through this.
    build.shared.keep<services::invocation::StreamSource>(
        std::make_shared<services::dynamodb::streams::source::DynamoDbStreamSource>(service));
    return {std::string(routes::dynamodb::name),
            std::make_shared<routes::dynamodb::DynamoDbEndpoint>(
                service, routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                                              foundation.config.iam.enforcement))};
}

}  // namespace quoravin
