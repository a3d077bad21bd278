/*
 * Decides whether an image text names an ECR repository and takes it apart into account, region,
 * repository and suffix. AccountRegistry::reference cuts off the host and its port, then either
 * hands the host to on_ecr_host or reads the region from the path of the local registry; both ways
 * end in split_suffix. In the other direction, local_name joins the parts again behind
 * local_prefix.
 */
#include "models/ecr/reference.hpp"

#include <array>
#include <string>

#include "models/ecr/arns.hpp"
#include "models/ecr/names.hpp"

namespace quoravin::models::ecr {
namespace {

bool is_account_label(std::string_view label) {
    if (label.size() != 12) return false;
    for (const char c : label) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A port as a host names it: one to five digits of a number from 1 to 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Zero is never returned, so an AccountRegistry whose port is 0 matches no local image.
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The loopback address the local registry's port answers on, besides its host name.
constexpr std::string_view loopback_address = "127.0.0.1";

}  // namespace

std::pair<std::string_view, std::string_view> split_suffix(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) {
        const auto slash = text.rfind('/');
        // In "localhost:5000/app" the search starts at 15, after the slash, so the port's colon is
        // passed over and the suffix is empty.
        const auto last_start = slash == std::string_view::npos ? 0 : slash + 1;
        at = text.find(':', last_start);
    }
    if (at == std::string_view::npos) return {text, std::string_view()};
    // The suffix keeps its ":" or "@", so name and suffix joined give the text again; local_name
    // relies on that.
    return {text.substr(0, at), text.substr(at)};
}

std::optional<EcrReference> EcrReference::on_ecr_host(std::string_view host,
                                                      std::string_view path) {
    // The size is compared first because the unsigned subtraction would wrap for a shorter host.
    if (host.size() < registry_domain_suffix.size() ||
        host.substr(host.size() - registry_domain_suffix.size()) != registry_domain_suffix) {
        return std::nullopt;
    }
    host.remove_suffix(registry_domain_suffix.size());

    std::array<std::string_view, 4> labels;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        // A fifth label is refused before it could be written past the end of the array.
        if (count == labels.size()) return std::nullopt;
        const auto dot = host.find('.', start);
        labels[count++] = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != labels.size() || !is_account_label(labels[0]) ||
        labels[1] != registry_service_label || labels[2] != registry_product_label) {
        return std::nullopt;
    }

    const auto parts = split_suffix(path);
    return EcrReference{account::AccountId(std::string(labels[0])), Region(std::string(labels[3])),
                        std::string(parts.first), std::string(parts.second)};
}

std::string local_prefix(std::uint16_t registry_port) {
    return std::string(loopback_host) + ":" + std::to_string(registry_port) + "/";
}

std::string AccountRegistry::local_name(const EcrReference& reference) const {
    return local_prefix(port) + reference.region.name() + "/" + reference.repository +
           reference.suffix;
}

std::optional<EcrReference> AccountRegistry::reference(std::string_view image) const {
    const auto slash = image.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = image.substr(0, slash);
    const auto path = image.substr(slash + 1);
    std::optional<std::uint16_t> named_port;
    // "localhost:5000/us-east-1/team/app:v1" gives host "localhost" and port 5000, then region
    // "us-east-1", repository "team/app" and suffix ":v1". A colon without a valid port rejects
    // the image on any host.
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        named_port = port_number(host.substr(colon + 1));
        if (!named_port) return std::nullopt;
        host = host.substr(0, colon);
    }
    if (host != loopback_host && host != loopback_address) {
        // A port on an ECR host has to be valid but is then dropped.
        return EcrReference::on_ecr_host(host, path);
    }
    // The local registry: its own port only, the region first in the path.
    if (named_port != port) return std::nullopt;
    const auto region_end = path.find('/');
    if (region_end == std::string_view::npos || region_end == 0) return std::nullopt;
    const auto parts = split_suffix(path.substr(region_end + 1));
    // The local path names no account, so the registry's own is used.
    return EcrReference{account, Region(std::string(path.substr(0, region_end))),
                        std::string(parts.first), std::string(parts.second), true};
}

std::string EcrReference::repository_arn() const {
    // The qualified name is needed: unqualified, it would find this member, which hides the
    // namespace's function.
    return models::ecr::repository_arn(region.name(), account.as_str(), repository);
}

}  // namespace quoravin::models::ecr
