// Feeds arbitrary bytes to the SNS publishing readers: as a structured message, as an HTTP(S)
// subscription endpoint for both schemes, and, read as JSON, as the "MessageAttributes" of a
// Publish as the request layer decodes it (size, checks, filter data and envelope form of
// accepted attributes).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/sns/requests.hpp"
#include "services/sns/publishing.hpp"
#include "services/sns/subscriptions.hpp"

using namespace quoravin;
namespace sns = services::sns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)sns::structured_message(text);
    } catch (const AwsError&) {
    }
    (void)sns::http_endpoint("http", text);
    (void)sns::http_endpoint("https", text);

    nlohmann::json attributes;
    try {
        attributes = models::json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        const auto publication = std::get<sns::Publish>(*routes::sns::request_of(
            "Publish", nlohmann::json{{"Message", "m"}, {"MessageAttributes", attributes}}));
        (void)publication.size.refusal();
        const auto& checked = *publication.message_attributes->document;
        (void)sns::attribute_filter_data(checked);
        (void)sns::envelope_attrs(checked);
    } catch (const AwsError&) {
    }
    return 0;
}
