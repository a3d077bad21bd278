// Feeds arbitrary bytes to the event source mapping request decoding: the bytes as a
// CreateEventSourceMapping and an UpdateEventSourceMapping body (through the JSON reader with its
// nesting bound, then member by member, then the settings rules with their filter patterns), and
// as the values of the ListEventSourceMappings query. Every step may pass or be refused with a
// 400 (or 501); anything else is a finding. Nothing is stored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "refusal_allowed.hpp"
#include "routes/lambda/decode.hpp"
#include "routes/lambda/mapping_json.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/lambda/mappings/validation.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace mappings = services::lambda::mappings;
    fuzz::refusal_allowed([&] {
        const auto body = routes::lambda::decode::JsonBody::parse(text);
        fuzz::refusal_allowed([&] {
            const auto request = routes::lambda::mapping_json::new_mapping(body);
            fuzz::refusal_allowed([&] {
                mappings::validation::settings(models::lambda_mapping::stream_defaults(),
                                               request.fields);
            });
            fuzz::refusal_allowed([&] {
                mappings::validation::starting_position(request.starting_position,
                                                        request.starting_position_timestamp);
            });
            fuzz::refusal_allowed([&] {
                mappings::queues::settings(models::lambda_mapping::queue_defaults(),
                                           request.fields, size % 2 == 0);
            });
        });
        fuzz::refusal_allowed([&] { routes::lambda::mapping_json::change(body); });
    });
    fuzz::refusal_allowed([&] {
        AwsRequest request;
        const std::string value(text);
        request.query = {{"MaxItems", value}, {"Marker", value}, {"FunctionName", value},
                         {"EventSourceArn", value}};
        routes::lambda::mapping_json::query(request);
    });
    return 0;
}
