// A function's reply to a load balancer is whatever the function wrote: any JSON must decode to
// a response or to none, never fail; a response keeps a status of 200 to 599, lower-case token
// header names, no hop-by-hop header and no header value with a line break; a reply that
// decodes decodes the same way when written and read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "clients/alb_http/alb_http.hpp"
#include "services/elbv2/lambda.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded()) return 0;
    const auto reply = quoravin::services::elbv2::lambda_targets::decode_response(payload);
    if (!reply) return 0;
    if (reply->status < 200 || reply->status > 599) __builtin_trap();
    for (const auto& header : reply->headers) {
        if (header.first.empty() || header.first == "content-type" ||
            !quoravin::clients::alb_http::end_to_end(header.first, std::nullopt)) {
            __builtin_trap();
        }
        for (const char c : header.first) {
            if (c >= 'A' && c <= 'Z') __builtin_trap();
        }
        if (header.second.find_first_of("\r\n", 0) != std::string::npos) __builtin_trap();
    }
    const auto again = quoravin::services::elbv2::lambda_targets::decode_response(
        nlohmann::json::parse(payload.dump()));
    if (!again || again->status != reply->status || again->headers != reply->headers ||
        again->body.view() != reply->body.view() || again->content_type != reply->content_type) {
        __builtin_trap();
    }
    return 0;
}
