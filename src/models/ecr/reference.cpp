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

}  // namespace

std::pair<std::string_view, std::string_view> split_suffix(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos) {
        const auto slash = text.rfind('/');
        const auto last_start = slash == std::string_view::npos ? 0 : slash + 1;
        at = text.find(':', last_start);
    }
    if (at == std::string_view::npos) return {text, std::string_view()};
    return {text.substr(0, at), text.substr(at)};
}

std::optional<EcrReference> EcrReference::parse(std::string_view uri) {
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = uri.substr(0, slash);
    if (host.size() < registry_domain_suffix.size() ||
        host.substr(host.size() - registry_domain_suffix.size()) != registry_domain_suffix) {
        return std::nullopt;
    }
    host.remove_suffix(registry_domain_suffix.size());

    std::array<std::string_view, 4> labels;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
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

    const auto parts = split_suffix(uri.substr(slash + 1));
    return EcrReference{account::AccountId(std::string(labels[0])), Region(std::string(labels[3])),
                        std::string(parts.first), std::string(parts.second)};
}

std::optional<EcrReference> EcrReference::parse_local(std::string_view uri,
                                                      std::uint16_t registry_port,
                                                      const account::AccountId& account) {
    const auto prefix = std::string(loopback_host) + ":" + std::to_string(registry_port) + "/";
    if (!uri.starts_with(prefix)) return std::nullopt;
    const auto path = uri.substr(prefix.size());
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto parts = split_suffix(path.substr(slash + 1));
    return EcrReference{account, Region(std::string(path.substr(0, slash))),
                        std::string(parts.first), std::string(parts.second)};
}

std::string EcrReference::repository_arn() const {
    return models::ecr::repository_arn(region.name(), account.as_str(), repository);
}

}  // namespace quoravin::models::ecr
