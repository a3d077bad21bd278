/*
 * Permissions from a request are turned here into rule values, and a finished rule back into the
 * text that refusals quote. The expansion settles the protocol first, because the port checks
 * depend on its stored form, then gathers the peers and copies one template rule per peer. Nothing
 * is kept between calls, and bad input leaves by an exception, so a caller gets either the full
 * list or none.
 */
#include "services/ec2/rules.hpp"

#include <array>
#include <utility>

#include "models/aws/text.hpp"
#include "models/ec2/cidr.hpp"
#include "models/error.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::rules {
namespace {

// Decimal digits after at most one "+", worth 0 to 255 however many leading zeros they carry.
bool protocol_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // The limit is tested after each digit, so the value never passes 2559 and cannot wrap:
        // "99999999999999999999" stops at its third digit, with 999.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    return true;
}

std::string port_text(const std::optional<std::int64_t>& port) {
    return port ? std::to_string(*port) : "-1";
}

AwsError invalid(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

}  // namespace

std::string protocol(std::string_view sent) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> names{{
        {"-1", "-1"},
        {"all", "-1"},
        {"tcp", "tcp"},
        {"6", "tcp"},
        {"udp", "udp"},
        {"17", "udp"},
        {"icmp", "icmp"},
        {"1", "icmp"},
    }};
    const std::string lower = models::aws::lower(sent);
    for (const auto& [name, stored] : names) {
        if (lower == name) return std::string(stored);
    }
    // The table is searched in lower case, but the number test and the result use the text as
    // sent. "006" matches no entry, passes as a number and stays "006", so expand does not apply
    // the TCP port checks to it.
    if (protocol_number(sent)) return std::string(sent);
    throw invalid("Invalid value '" + std::string(sent) + "' for IP protocol. Unknown protocol.");
}

std::vector<GroupRule> expand(std::string_view group_id, bool egress,
                              const std::vector<Permission>& permissions) {
    std::vector<GroupRule> out;
    for (const auto& permission : permissions) {
        GroupRule rule;
        rule.group_id = std::string(group_id);
        rule.egress = egress;
        rule.ip_protocol = protocol(permission.ip_protocol);
        if (rule.ip_protocol == "tcp" || rule.ip_protocol == "udp") {
            if (!permission.from_port || !permission.to_port) {
                throw invalid(
                    "Invalid value 'Must specify both from and to ports with TCP/UDP.' for "
                    "portRange");
            }
            const std::int64_t from = *permission.from_port;
            const std::int64_t to = *permission.to_port;
            // Three comparisons bound both ends, since from ≤ to carries each outer limit over to
            // the other port. 80-79 fails the middle one.
            if (from < 0 || from > to || to > 65535) {
                throw invalid("Invalid TCP/UDP port range " + std::to_string(from) + "-" +
                              std::to_string(to));
            }
        }
        if (rule.ip_protocol != "-1") {
            rule.from_port = permission.from_port;
            rule.to_port = permission.to_port;
        }
        // Peers are collected before any rule is made, so one emptiness check covers ranges and
        // groups together.
        std::vector<std::pair<models::ec2::firewall::Peer, std::optional<std::string>>> peers;
        for (const auto& [text, description] : permission.ranges) {
            const auto block = Cidr::parse(text);
            if (!block) throw errors::invalid_cidr("cidrIp", text);
            peers.push_back({{*block}, description});
        }
        for (const auto& [group, description] : permission.groups) {
            peers.push_back({{group}, description});
        }
        if (peers.empty()) {
            throw invalid(
                "The request must contain at least one IP range or source security group");
        }
        for (auto& [peer, description] : peers) {
            // The template is copied because later peers need it too; the peer and description
            // belong to this permission alone and can be moved.
            GroupRule made = rule;
            made.peer = std::move(peer);
            made.description = std::move(description);
            out.push_back(std::move(made));
        }
    }
    return out;
}

std::string describe(const GroupRule& rule) {
    std::string protocol_upper = rule.ip_protocol;
    for (auto& c : protocol_upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A peer that holds no CIDR must hold a group ID, which is dereferenced here.
    const std::string peer =
        rule.peer.cidr() != nullptr ? rule.peer.cidr()->to_string() : *rule.peer.group_id();
    return "peer: " + peer + ", " + protocol_upper + ", from port: " + port_text(rule.from_port) +
           ", to port: " + port_text(rule.to_port) + ", ALLOW";
}

}  // namespace quoravin::services::ec2::rules
