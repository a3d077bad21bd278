#include "routes/ec2/call.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "models/error.hpp"
#include "models/request_parameters.hpp"
#include "routes/protocol/query.hpp"

namespace quoravin::routes::ec2::call {

namespace {

constexpr std::int64_t min_results = 5;
constexpr std::int64_t max_results = 1000;

}  // namespace

models::query::QueryParams parameters(const AwsRequest& request) {
    return protocol::query::form_parameters(request);
}

bool Call::flag(std::string_view name) const {
    const auto value = params.boolean(name);
    if (!value) throw AwsError::missing_parameter(name);
    return *value;
}

PageRequest Call::page() const {
    PageRequest request;
    if (const auto size = params.integer("MaxResults")) {
        if (*size < min_results || *size > max_results) {
            throw AwsError::invalid_parameter("MaxResults",
                                              fmt::format("{} is outside 5..1000", *size));
        }
        request.max_results = static_cast<std::uint64_t>(*size);
    }
    request.next_token = params.get("NextToken");
    return request;
}

std::vector<DescribeFilter> Call::filters() const {
    std::vector<DescribeFilter> out;
    for (const auto& group : params.nested("Filter")) {
        auto name = group.get("Name");
        if (!name) continue;
        out.push_back({std::move(*name), group.list("Value")});
    }
    return out;
}

std::vector<XmlNode> done() {
    std::vector<XmlNode> body;
    body.push_back(XmlNode::leaf("return", "true"));
    return body;
}

}  // namespace quoravin::routes::ec2::call
