// Feeds arbitrary bytes to the SNS Query input builder as a form, renders the built input as a
// reply would be, and runs it through the topic operations' checks on a small state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/query.hpp"
#include "routes/sns/query_input.hpp"
#include "routes/sns/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/sns.hpp"

using namespace quoravin;

namespace {

std::shared_ptr<services::sns::Sns> make_service() {
    auto service = std::make_shared<services::sns::Sns>(
        "000000000000", std::make_shared<services::clock::ManualClock>(),
        std::make_shared<services::ids::SequentialIds>());
    for (const auto* name : {"orders", "jobs"}) {
        service->execute("us-east-1", *routes::sns::request_of("CreateTopic", {{"Name", name}}));
    }
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto service = make_service();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const models::query::QueryParams params(models::query::decode_form(text));
    const auto input = routes::sns::query_input(params);
    XmlNode result("Result");
    for (auto& node : routes::sns::result_nodes(input)) result.add_child(std::move(node));
    (void)result.render();
    // Reads and refused changes only, so the state stays small.
    for (std::string_view operation :
         {"ListTopics", "GetTopicAttributes", "ListTagsForResource", "ListSubscriptions",
          "ListSubscriptionsByTopic", "GetSubscriptionAttributes", "PublishBatch"}) {
        try {
            (void)service->execute("us-east-1", *routes::sns::request_of(operation, input));
        } catch (const AwsError&) {
        }
    }
    return 0;
}
