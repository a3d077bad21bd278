// Sends arbitrary bytes as the body of a CloudTrail LookupEvents request, over a journal that
// holds a few events, so that the input checks, the token checks and the selection are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "routes/cloudtrail/cloudtrail.hpp"
#include "services/cloudtrail/event_history.hpp"
#include "services/observability/observability.hpp"

namespace observability = quoravin::services::observability;

namespace {

// Every input gets a second of its own, so the lookup throttle never hides the selection.
const auto fuzz_clock = std::make_shared<quoravin::services::clock::ManualClock>(
    quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

std::shared_ptr<observability::Observability> hub() {
    static auto shared = [] {
        auto made = observability::Observability::create(
            {}, "123456789012", quoravin::RegionCatalog({quoravin::Region("us-east-1")}),
            fuzz_clock, std::make_shared<quoravin::services::ids::SequentialIds>(),
            observability::journal::Journal::memory("123456789012", 10'000'000));
        for (int i = 0; i < 4; ++i) {
            made->append("e" + std::to_string(i), "audit",
                         {{"eventID", "e" + std::to_string(i)},
                          {"eventTime", "2027-01-15T07:00:0" + std::to_string(i / 2) + "+00:00"},
                          {"awsRegion", "us-east-1"},
                          {"managementEvent", true},
                          {"readOnly", i % 2 == 0}},
                         false);
        }
        return made;
    }();
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quoravin::routes::cloudtrail::CloudTrailEndpoint endpoint(
        std::make_shared<quoravin::services::cloudtrail::EventHistory>(hub()));
    fuzz_clock->advance(std::chrono::seconds(1));
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("cloudtrail");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = std::string(quoravin::routes::cloudtrail::lookup_target);
    request.body = std::string(reinterpret_cast<const char*>(data), size);
    (void)endpoint.respond(request);
    return 0;
}
