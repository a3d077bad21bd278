// Feeds arbitrary bytes to the SNS filter policy language: the part before the first NUL byte is
// read as a policy and checked under the scope the first byte picks; an accepted policy is then
// matched against the rest read as a message body (null when it is not JSON). The raw parts also
// go straight to the wildcard matcher and the lower-case mapping.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/unicode_case.hpp"
#include "services/sns/filter.hpp"

using namespace quoravin;
namespace filter = services::sns::filter;

namespace {

nlohmann::json read_or_null(std::string_view text) {
    try {
        return models::json::parse(text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view policy_text = input.substr(0, split);
    const std::string_view body =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const std::string_view scope = size % 2 == 0 ? "MessageBody" : "MessageAttributes";

    (void)filter::wildcard(policy_text, body);
    (void)models::lower_case(policy_text);
    (void)filter::parse_cidr(policy_text);

    const auto policy = read_or_null(policy_text);
    try {
        filter::validate(policy, scope);
    } catch (const AwsError&) {
        return 0;
    }
    (void)filter::matches(policy, read_or_null(body));
    return 0;
}
