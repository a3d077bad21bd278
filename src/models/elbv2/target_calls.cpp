#include "models/elbv2/target_calls.hpp"

#include <string>

#include "models/base64.hpp"
#include "models/decimal.hpp"
#include "models/json/writer.hpp"

namespace quoravin::models::elbv2 {

namespace {

using request::ascii_lower;
using request::trim_space;

bool textual(std::string_view media_type) {
    return media_type.starts_with("text/") || media_type == "application/json" ||
           media_type == "application/javascript" || media_type == "application/xml";
}

}  // namespace

request::AwsRequest probe_request(const region::Region& region, std::string_view path) {
    request::AwsRequest request;
    request.region = region;
    request.service = request::ServiceName("alb");
    request.method = "GET";
    request.path = std::string(path);
    return request;
}

std::optional<std::uint16_t> host_port(std::string_view host) {
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Digits only (the "+" that a Host's port may carry when it is claimed is not read here), five
    // at the most: a port with leading zeros beyond them is none.
    const auto digits = host.substr(colon + 1);
    if (digits.starts_with('+') || digits.size() > 5) return std::nullopt;
    const auto port = decimal::parse_unsigned(digits, 65535);
    if (!port) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

nlohmann::json lambda_event(std::string_view group_arn, const request::AwsRequest& request,
                            std::uint16_t http_port, bool secure) {
    const auto content_type = request.header("content-type").value_or("");
    const auto media_type =
        ascii_lower(trim_space(std::string_view(content_type).substr(0, content_type.find(';'))));
    const auto body = request.body.view();
    const bool base64 = request.header("content-encoding").has_value() ||
                        (!body.empty() && !(textual(media_type) && models::json::is_utf8(body)));

    auto headers = nlohmann::json::object();
    for (const auto& header : request.headers) {
        if (header.first.starts_with("x-quoravin-")) continue;
        headers[header.first] = header.second;
    }
    const auto host = request.header("host");
    const auto port = host ? host_port(*host) : std::nullopt;
    headers["x-forwarded-port"] = std::to_string(port.value_or(http_port));
    headers["x-forwarded-proto"] = secure ? "https" : "http";

    auto query = nlohmann::json::object();
    for (const auto& pair : request.query) query[pair.first] = pair.second;

    return {
        {"body", base64 ? models::base64::encode(body) : std::string(body)},
        {"headers", std::move(headers)},
        {"httpMethod", request.method},
        {"isBase64Encoded", base64},
        {"path", request.path},
        {"queryStringParameters", std::move(query)},
        {"requestContext", {{"elb", {{"targetGroupArn", std::string(group_arn)}}}}},
    };
}

}  // namespace quoravin::models::elbv2
