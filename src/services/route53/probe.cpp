/*
 * Runs one endpoint health check over TCP, HTTP or HTTPS and answers healthy or a reason why not.
 * A probe finds the endpoint's addresses, refuses the whole probe if one of them is off this host,
 * then connects or sends a GET, all against one deadline taken at the start. Names are resolved
 * from the service's own load balancers, API domains and public zones, following CNAMEs, and not
 * through the system's DNS. The same address rule is applied to a host name through
 * refuse_off_host, which throws where a probe would report unhealthy.
 */
#include "services/route53/probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "clients/client_error.hpp"
#include "clients/http/http_client.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/json/members.hpp"
#include "models/route53/names.hpp"
#include "services/route53/health.hpp"

namespace quoravin::services::route53::probe {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view timed_out = "Endpoint probe timed out";

bool ip_literal(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// One TCP connection within `limit`, closed at once.
bool tcp_connects(const SocketAddress& address, std::chrono::milliseconds limit) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // One zeroed buffer serves both families; the length passed to connect has to be that of the
    // family chosen.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        length = sizeof *v6;
    } else {
        return false;
    }
    // Non-blocking, so that connect returns at once and the wait is left to poll, which can be
    // bounded.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) == 1) {
            // The socket becomes writable when the attempt has ended, whether it succeeded or
            // failed; SO_ERROR tells which.
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return connected;
}

Observation unhealthy(std::string reason) { return {false, std::move(reason)}; }
Observation healthy() { return {true, std::string(answered)}; }

Observation check(const Resolver& resolver, const nlohmann::json& config,
                  Clock::time_point deadline) {
    const auto type = models::json::string_member(config, "Type");
    if (!type) return unhealthy("Missing check type");
    const bool secure = type->size() >= 5 && type->starts_with("HTTPS");
    std::uint16_t port = secure ? 443 : 80;
    // A Port that is missing, negative or not an integer leaves the default of the type, which for
    // TCP is 80. The range 1 to 65535 that a normalized configuration keeps passes the mask
    // unchanged.
    if (const auto found = config.find("Port");
        found != config.end() && found->is_number_integer() && *found >= 0) {
        port = static_cast<std::uint16_t>(found->get<std::int64_t>() & 0xffff);
    }
    const auto ip = models::json::string_member(config, "IPAddress");
    const auto name = models::json::string_member(config, "FullyQualifiedDomainName");
    // With both a name and an IPAddress, the connection goes to the address and the name serves as
    // the request's host; nothing is resolved then.
    const auto host = name ? name : ip;
    if (!host) return unhealthy("Missing endpoint");
    std::vector<SocketAddress> addresses;
    if (ip) {
        if (!ip_literal(*ip)) return unhealthy("Invalid IP");
        addresses.push_back({*ip, port});
    } else {
        auto resolved = resolver.resolve(*host, port);
        if (auto* failure = std::get_if<std::string>(&resolved)) return unhealthy(*failure);
        addresses = std::get<std::vector<SocketAddress>>(std::move(resolved));
        if (addresses.empty()) return unhealthy("DNS returned no address");
    }
    // Checked here as well as when the check is made: a stored check or a zone's records may
    // have changed since.
    for (const auto& address : addresses) {
        // One address off this host is enough to refuse, even if others are on it, because the
        // loops below may try any of them.
        if (!probed_address(address.ip)) return unhealthy(std::string(health::off_host_message));
    }
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    if (*type == "TCP") {
        // The addresses are tried in order, each for 4 seconds at most out of the time left, and
        // the first that connects settles it.
        for (const auto& address : addresses) {
            if (left() <= 0ms) return unhealthy(std::string(timed_out));
            if (tcp_connects(address, std::min<std::chrono::milliseconds>(4s, left()))) {
                return healthy();
            }
        }
        return unhealthy(left() <= 0ms ? std::string(timed_out)
                                       : "TCP connection failed for resolved addresses");
    }
    // Tested only here because a TCP probe sends no host name, while the GET does.
    if (!probe_host(*host)) return unhealthy("Invalid hostname");
    clients::http::ProbeGet request;
    request.secure = secure;
    request.host = *host;
    request.port = port;
    const auto path = models::json::string_member(config, "ResourcePath");
    request.path = encode_path(path ? *path : "/");
    // The request carries the addresses tested above along with the host name.
    for (const auto& address : addresses) request.addresses.push_back(address.ip);
    const auto sni = config.find("EnableSNI");
    // SNI is left out only for an explicit false; a missing EnableSNI, or one that is not a
    // boolean, keeps it on.
    request.sni = !(sni != config.end() && sni->is_boolean() && !sni->get<bool>());
    request.connect_timeout = std::min<std::chrono::milliseconds>(4s, left());
    request.total_timeout = left();
    if (request.total_timeout <= 0ms) return unhealthy(std::string(timed_out));
    const bool matching = type->ends_with("STR_MATCH");
    std::optional<BodyMatch> match;
    if (matching) {
        const auto needle = models::json::string_member(config, "SearchString");
        if (!needle) return unhealthy("Missing search string");
        match.emplace(*needle);
    }
    clients::http::ProbeAnswer answer;
    try {
        // The sink hands each chunk to the match and passes on whether more is wanted. Without a
        // search string the sink is empty and the status alone decides.
        answer = clients::http::probe_get(
            request, match ? clients::http::BodySink(
                                 [&](std::string_view chunk) { return match->take(chunk); })
                           : clients::http::BodySink());
    } catch (const clients::http::HttpTimeout&) {
        // A timeout with time still left, such as a connect that used up its 4 seconds, is
        // reported as a failed connection, not as the probe's own timeout.
        return unhealthy(left() <= 0ms ? std::string(timed_out)
                                       : "HTTP connection/response failed");
    } catch (const clients::ClientError& error) {
        // This case is recognized by the client's message text, so rewording it there changes the
        // reason reported here.
        if (std::string_view(error.what()) == "Cannot initialize probe transport") {
            return unhealthy(error.what());
        }
        return unhealthy("HTTP connection/response failed");
    }
    // Redirects count as healthy too: 399 passes and 400 does not.
    if (answer.status < 200 || answer.status > 399) {
        return unhealthy("HTTP status " + std::to_string(answer.status));
    }
    if (!match) return healthy();
    // Asked before body_failed, so a string found in what arrived before the body broke off still
    // counts.
    if (match->found()) return healthy();
    if (answer.body_failed) return unhealthy("Response read failed");
    return unhealthy("Search string absent in first 5120 response bytes");
}

}  // namespace

// A colon passes only as part of an IP literal: "::1" is accepted and "a.example:80" is not.
bool probe_host(std::string_view host) {
    if (host.empty()) return false;
    if (ip_literal(std::string(host))) return true;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    });
}

// Escapes spaces, control bytes and all bytes from 0x7f up: "/a b" becomes "/a%20b". A "%" is left
// alone, so a path that is already escaped is not escaped twice.
std::string encode_path(std::string_view path) {
    std::string out;
    for (const unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            models::hex::append_byte(out, c, models::hex::Case::upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool BodyMatch::take(std::string_view chunk) {
    if (found_) return false;
    // Chunks are gathered so that a string split between two of them is still found. With a limit
    // of 10, 8 bytes held and a chunk of 5, only 2 are taken; the buffer is then full and the
    // answer is false, for no more. The inner min keeps the subtraction from wrapping.
    buffer_.append(chunk.substr(0, limit - std::min(limit, buffer_.size())));
    found_ = buffer_.find(needle_) != std::string::npos;
    return !found_ && buffer_.size() < limit;
}

Observation NetworkProbe::probe(const nlohmann::json& config) const {
    const auto deadline = Clock::now() + limit_;
    try {
        auto observation = check(*resolver_, config, deadline);
        // Any failure that ends past the deadline is reported as the timeout, whatever its own
        // reason; a healthy result stands even when late.
        if (!observation.healthy && Clock::now() >= deadline) {
            return unhealthy(std::string(timed_out));
        }
        return observation;
    } catch (const std::exception&) {
        return unhealthy("HTTP connection/response failed");
    }
}

LocalResolver::LocalResolver(std::weak_ptr<const invocation::PublicRecords> zones,
                             std::shared_ptr<const invocation::DnsTargets> targets,
                             std::string answer_address)
    : zones_(std::move(zones)),
      targets_(std::move(targets)),
      answer_address_(std::move(answer_address)) {}

// Callers know only addresses or a reason, so a name that nothing local answers for becomes "DNS
// resolution failed".
Resolved LocalResolver::resolve(const std::string& host, std::uint16_t port) const {
    std::vector<std::string> visited;
    auto answer = local(host, port, visited);
    if (auto* addresses = std::get_if<std::vector<SocketAddress>>(&answer)) {
        return std::move(*addresses);
    }
    if (auto* failure = std::get_if<std::string>(&answer)) return std::move(*failure);
    return std::string("DNS resolution failed");
}

LocalAnswer LocalResolver::local(const std::string& name, std::uint16_t port,
                                 std::vector<std::string>& visited) const {
    // Names are compared as written, before normalization; the cap of 16 also ends loops and long
    // chains that the comparison does not catch.
    if (visited.size() >= 16 || std::find(visited.begin(), visited.end(), name) != visited.end()) {
        return std::string("Local DNS cycle");
    }
    visited.push_back(name);
    std::string normal;
    try {
        normal = models::route53::DnsName::parse(name).text();
    } catch (const AwsError&) {
        return std::string("Invalid hostname");
    }
    const std::vector<SocketAddress> answer{{answer_address_, port}};
    // Load balancers and API domains come before the zones, so their names win over records of the
    // same name. Both answer with the one configured address and the port asked for.
    if (targets_ && targets_->load_balancer(normal)) return answer;
    if (targets_ && targets_->api_domain(normal)) return answer;
    // The resolver holds the zones weakly; the lock keeps them alive for this lookup, and once
    // they are gone the name counts as not local.
    const auto zones = zones_.lock();
    if (!zones) return NotLocal{};
    std::optional<std::vector<invocation::PublicRecord>> records;
    try {
        records = zones->public_records_checked(normal);
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    // No zone holding the name is not the same as a zone without usable records, which ends in "No
    // local address records".
    if (!records) return NotLocal{};
    std::vector<SocketAddress> addresses;
    for (const auto& record : zones->select_records(*records)) {
        if (record.alias) {
            // An alias into any other zone adds no address and is not followed.
            if (record.alias->hosted_zone_id == "ZLOCALALB") addresses.push_back(answer.front());
        } else if (record.type == "A" || record.type == "AAAA") {
            for (const auto& value : record.values) {
                if (ip_literal(value)) addresses.push_back({value, port});
            }
        } else if (record.type == "CNAME" && !record.values.empty()) {
            auto next = local(record.values.front(), port, visited);
            if (auto* failure = std::get_if<std::string>(&next)) return std::move(*failure);
            // Worded apart from a failed lookup: the name itself is local, but its target is not.
            if (std::holds_alternative<NotLocal>(next)) {
                return std::string("External CNAME targets require system resolution");
            }
            const auto& found = std::get<std::vector<SocketAddress>>(next);
            addresses.insert(addresses.end(), found.begin(), found.end());
        }
    }
    if (addresses.empty()) return std::string("No local address records");
    return addresses;
}

bool probed_address(std::string_view ip) { return invocation::on_host(ip); }

void refuse_off_host(const nlohmann::json& config, const Resolver& resolver) {
    // An IPAddress is left to normalize_config, which refuses one off this host by itself.
    if (!health::is_endpoint(config) || config.contains("IPAddress")) return;
    const auto name = models::json::string_member(config, "FullyQualifiedDomainName");
    if (!name) return;
    const auto resolved = resolver.resolve(*name, 0);
    const auto* addresses = std::get_if<std::vector<SocketAddress>>(&resolved);
    // A name that does not resolve now is no reason to refuse: each probe resolves it anew and
    // tests the addresses it gets.
    if (addresses == nullptr) return;
    for (const auto& address : *addresses) {
        if (!probed_address(address.ip)) {
            throw AwsError(
                "InvalidInput",
                std::string(health::off_host_message) + ": " + *name + " resolves to " + address.ip,
                400);
        }
    }
}

}  // namespace quoravin::services::route53::probe
