#include "routes/elbv2/forwarding.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "clients/alb_http/alb_http.hpp"
#include "models/elbv2/target_calls.hpp"
#include "models/query.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/lambda.hpp"

namespace quoravin::routes::elbv2 {

namespace {

namespace forwarding = services::elbv2::forwarding;
using forwarding::response;

// One name or value as application/x-www-form-urlencoded writes it: letters, digits and "*-._"
// as they are, a space as "+", every other byte as "%XX".
void form_encode(std::string& out, std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const auto space = text.find(' ', start);
        out += models::query::percent_encode(text.substr(start, space - start), "*-._");
        if (space == std::string_view::npos) return;
        out.push_back('+');
        start = space + 1;
    }
}

}  // namespace

std::optional<std::string> upstream_url(const services::elbv2::ForwardTarget& target,
                                        const AwsRequest& request) {
    if (request.path.empty() || request.path.front() != '/') return std::nullopt;
    std::string url =
        "http://" + target.target_id + ":" + std::to_string(target.port) + request.path;
    for (std::size_t at = 0; at < request.query.size(); ++at) {
        url.push_back(at == 0 ? '?' : '&');
        form_encode(url, request.query[at].first);
        url.push_back('=');
        form_encode(url, request.query[at].second);
    }
    return url;
}

AwsResponse function_reply(const services::elbv2::Elbv2& elbv2,
                           const models::region::Region& region, const std::string& group_arn,
                           const models::elbv2::Target& target, const AwsRequest& request) {
    if (request.body.view().size() > services::elbv2::lambda_targets::max_payload) {
        return response(413);
    }
    if (request.header("upgrade")) return response(400);
    const auto host = request.header("host");
    const auto port = host ? models::elbv2::host_port(*host) : std::nullopt;
    const auto tls_port = elbv2.tls_port();
    const bool secure = tls_port && port == tls_port;
    return elbv2.functions().invoke_lambda_target(
        region, group_arn, target,
        models::elbv2::lambda_event(group_arn, request, elbv2.http_port(), secure));
}

AwsResponse forward(const services::elbv2::Elbv2& elbv2, const AwsRequest& request) {
    if (request.body.size() > forwarding::body_limit) return response(413);
    const auto host = request.header("host");
    if (!host) return response(403);
    const auto& balancers = elbv2.forwarding();
    std::optional<std::string> balancer;
    try {
        balancer = balancers.resolve_host(*host);
    } catch (const AwsError& error) {
        if (error.code == "ServiceUnavailable") return response(503);
        throw;
    }
    if (!balancer) return response(403);
    std::optional<std::uint16_t> port;
    if (const auto text = forwarding::split_host(*host).port) port = forwarding::read_port(*text);
    const auto target = balancers.forward_target(*balancer, port, *host, request.path);
    if (!target) return response(503);
    if (target->port == 0) {
        return function_reply(elbv2, target->region, target->target_group_arn,
                              models::elbv2::Target{target->target_id, 0}, request);
    }
    const auto url = upstream_url(*target, request);
    if (!url) return response(400);
    const auto* forwarder = elbv2.forwarder();
    if (forwarder == nullptr) return response(502);
    auto result = forwarder->send(*url, request, forwarding::hop_limit);
    if (auto* failure = std::get_if<clients::alb_http::SendFailure>(&result)) {
        return response(failure->timed_out ? 504 : 502);
    }
    return std::move(std::get<AwsResponse>(result));
}

}  // namespace quoravin::routes::elbv2
