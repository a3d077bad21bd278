#include "services/sns/endpoints.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <variant>

#include "services/invocation/local_names.hpp"

namespace quoravin::services::sns {

namespace {

// One address elsewhere is enough to refuse the list, and the first one found becomes the detail.
// An empty list would count as reached, so callers must pass at least one address.
Reach on_host(std::vector<std::string> addresses) {
    for (const auto& address : addresses) {
        if (!invocation::on_host(address)) return {Reach::Kind::off_host, {}, address};
    }
    return {Reach::Kind::reached, std::move(addresses), {}};
}

// "localhost" and the names under it are this host's by reservation (RFC 6761): they reach the
// loopback address without asking any resolver.
bool loopback_name(std::string_view host) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto equals = [&](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                                  [&](char x, char y) { return lower(x) == y; });
    };
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    constexpr std::string_view name = "localhost";
    if (equals(host, name)) return true;
    // The dot test keeps "notlocalhost" out while "api.localhost" passes; the size test before it
    // keeps the index in range and refuses a bare ".localhost".
    return host.size() > name.size() + 1 && host[host.size() - name.size() - 1] == '.' &&
           equals(host.substr(host.size() - name.size()), name);
}

}  // namespace

Reach endpoint_reach(std::string_view endpoint, const invocation::Resolver* names) {
    const auto url = boost::urls::parse_absolute_uri(endpoint);
    if (!url || !url->has_authority()) return {Reach::Kind::unresolved, {}, "no host"};
    switch (url->host_type()) {
        case boost::urls::host_type::ipv4:
            return on_host({url->host_ipv4_address().to_string()});
        case boost::urls::host_type::ipv6:
            return on_host({url->host_ipv6_address().to_string()});
        case boost::urls::host_type::name:
            break;
        default:
            return {Reach::Kind::off_host, {}, std::string(url->encoded_host())};
    }
    const auto host = url->host_name();
    // Comes before the null check, so localhost names are reached even when no resolver is given.
    if (loopback_name(host)) return on_host({"127.0.0.1"});
    if (host.empty() || names == nullptr) return {Reach::Kind::unresolved, {}, host};
    const auto port = url->has_port() ? url->port_number() : std::uint16_t{0};
    auto resolved = names->resolve(host, port);
    if (auto* failure = std::get_if<std::string>(&resolved)) {
        return {Reach::Kind::unresolved, {}, host + ": " + *failure};
    }
    std::vector<std::string> addresses;
    for (auto& address : std::get<std::vector<invocation::SocketAddress>>(resolved)) {
        addresses.push_back(std::move(address.ip));
    }
    // A successful answer without addresses must stop here, since on_host would accept an empty
    // list.
    if (addresses.empty()) return {Reach::Kind::unresolved, {}, host + ": no address"};
    return on_host(std::move(addresses));
}

}  // namespace quoravin::services::sns
