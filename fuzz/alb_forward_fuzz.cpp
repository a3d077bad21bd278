// Feeds arbitrary Host headers, paths, query pairs and header names to what load-balancer
// forwarding reads of them: the split of a Host into name and port, the normalised DNS name, the
// URL of the hop (whose query must read back as the pairs it was made from) and the rule that
// keeps hop-by-hop headers off a hop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clients/alb_http/alb_http.hpp"
#include "models/query.hpp"
#include "routes/elbv2/forwarding.hpp"
#include "services/elbv2/forwarding.hpp"

namespace forwarding = quoravin::services::elbv2::forwarding;

namespace {

// The input cut at NUL bytes into at most `count` fields.
std::vector<std::string_view> fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    // Stops one short of `count`, so the last field takes the whole remainder, including NUL bytes
    // still in it.
    while (out.size() + 1 < count) {
        const auto cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        out.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    // Missing trailing fields become empty views, so the caller can index every part: with a count
    // of 6, "a\0b" gives "a", "b" and four empty fields. The views point into the input and must
    // not outlive it.
    out.push_back(input);
    while (out.size() < count) out.emplace_back();
    return out;
}

// Folds only A to Z, independent of locale; bytes outside ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); ++at) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[at]) != lower(b[at])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size), 6);
    const auto host = parts[0];

    const auto split = forwarding::split_host(host);
    if (!host.starts_with(split.name)) __builtin_trap();
    // The port must be exactly what follows the one separator after the name: for "host:80" the
    // name has 4 characters, so the text from offset 5 must be "80".
    if (split.port && (split.port->empty() || host.substr(split.name.size() + 1) != *split.port)) {
        __builtin_trap();
    }
    if (split.port) {
        if (const auto port = forwarding::read_port(*split.port)) {
            auto digits = *split.port;
            // A leading plus is dropped before the comparison, so "+80" must read as 80. Text
            // without leading digits makes `std::stoul` throw, which also ends the run as a
            // finding.
            if (digits.starts_with('+')) digits.remove_prefix(1);
            if (std::stoul(std::string(digits)) != *port) __builtin_trap();
        }
    }
    if (const auto name = forwarding::dns_name(split.name)) {
        // Normalising must be idempotent: a name already normalised comes back unchanged, with its
        // final dot.
        if (!name->ends_with('.') || forwarding::dns_name(*name) != name) __builtin_trap();
        for (const char c : *name) {
            if (c >= 'A' && c <= 'Z') __builtin_trap();
        }
    }

    quoravin::models::request::AwsRequest request;
    request.path = std::string(parts[1]);
    request.query = {{std::string(parts[2]), std::string(parts[3])}};
    const quoravin::services::elbv2::ForwardTarget target{
        quoravin::models::region::Region("us-east-1"), "arn", "127.0.0.1", 80};
    const auto url = quoravin::routes::elbv2::upstream_url(target, request);
    // A URL must exist exactly when the path starts with a slash.
    if (url.has_value() != request.path.starts_with('/')) __builtin_trap();
    if (url) {
        const std::string base = "http://127.0.0.1:80" + request.path + "?";
        if (!url->starts_with(base)) __builtin_trap();
        const auto query = std::string_view(*url).substr(base.size());
        // A raw space or line break would break the request line, and a "#" would start a fragment
        // and cut the query short.
        if (query.find_first_of(" #\r\n") != std::string_view::npos) __builtin_trap();
        bool ill_formed = false;
        const auto pairs = quoravin::models::query::decode_form(query, &ill_formed);
        // A pair with both name and value empty is exempt from the round trip, as is a query the
        // decoder flags as ill-formed.
        const bool readable = !request.query[0].first.empty() || !request.query[0].second.empty();
        if (!ill_formed && readable && pairs != request.query) __builtin_trap();
    }

    const auto name = parts[4];
    const auto connection = parts[5];
    const bool plain = quoravin::clients::alb_http::end_to_end(name, std::nullopt);
    const bool listed = quoravin::clients::alb_http::end_to_end(name, connection);
    // A Connection value may only hold back more headers, never let through one that is refused
    // without it.
    if (!plain && listed) __builtin_trap();
    for (const auto fixed : {"connection", "keep-alive", "proxy-authenticate",
                             "proxy-authorization", "te", "trailer", "transfer-encoding",
                             "upgrade", "content-length"}) {
        if (ascii_iequals(name, fixed) && plain) __builtin_trap();
    }
    return 0;
}
