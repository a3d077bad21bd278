// Feeds arbitrary bytes to the event source mapping request decoding: the bytes as a
// CreateEventSourceMapping and an UpdateEventSourceMapping body (through the JSON reader with its
// nesting bound, then member by member, then the settings rules with their filter patterns), and
// as the values of the ListEventSourceMappings query. Every step may pass or be refused with a
// 400; anything else is a finding. Nothing is stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "routes/lambda/decode.hpp"
#include "routes/lambda/mapping_json.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/lambda/mappings/validation.hpp"

using namespace quoravin;

namespace {

template <class Step>
void refused_with_400(Step&& step) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace mappings = services::lambda::mappings;
    refused_with_400([&] {
        const auto body = routes::lambda::decode::JsonBody::parse(text);
        refused_with_400([&] {
            const auto request = routes::lambda::mapping_json::new_mapping(body);
            refused_with_400([&] {
                mappings::validation::settings(models::lambda_mapping::stream_defaults(),
                                               request.fields);
            });
            refused_with_400([&] {
                mappings::validation::starting_position(request.starting_position,
                                                        request.starting_position_timestamp);
            });
            refused_with_400([&] {
                mappings::queues::settings(models::lambda_mapping::queue_defaults(),
                                           request.fields, size % 2 == 0);
            });
        });
        refused_with_400([&] { routes::lambda::mapping_json::change(body); });
    });
    refused_with_400([&] {
        AwsRequest request;
        const std::string value(text);
        request.query = {{"MaxItems", value}, {"Marker", value}, {"FunctionName", value},
                         {"EventSourceArn", value}};
        routes::lambda::mapping_json::query(request);
    });
    return 0;
}
