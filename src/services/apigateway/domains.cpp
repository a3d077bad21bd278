/*
 * Builds the lookup view from the stored domains and decides which names, certificates and base
 * paths are accepted and which mapping serves a path. `hostname` gives the normal form the rest
 * relies on: `view_of` stores targets in it, and `valid_name` refuses a name it would change, so
 * stored names can be looked up by a normalised host.
 */
#include "services/apigateway/domains.hpp"

#include <algorithm>

#include "models/apigateway/execute_api.hpp"
#include "models/aws/text.hpp"

namespace quoravin::services::apigateway {

namespace domains {

namespace {

// Explicit ranges keep the test independent of the locale, and bytes above 127 fall outside them
// whether `char` is signed or not.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool valid_label(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return ascii_alnum(c) || c == '-'; });
}

}  // namespace

std::shared_ptr<const DomainView> view_of(const DomainState& state) {
    auto view = std::make_shared<DomainView>();
    for (const auto& [key, domain] : state) {
        // The key is (region, name) but the view goes by name alone; were a name in two regions,
        // the first region in order would win.
        view->by_name.try_emplace(key.second, key.first, domain);
        const auto target = domain->record.find("regionalDomainName");
        if (target != domain->record.end() && target->is_string()) {
            view->targets.insert(hostname(target->get_ref<const std::string&>()));
        }
    }
    return view;
}

std::string hostname(std::string_view text) {
    // The port goes first so that the dots before it become trailing: "a.test.:80" gives "a.test."
    // and then "a.test".
    text = text.substr(0, text.find(':'));
    while (text.ends_with('.')) text.remove_suffix(1);
    return models::aws::lower(text);
}

bool valid_name(std::string_view name) {
    if (name.size() > 253 || name.find('.') == std::string_view::npos) return false;
    if (hostname(name) != name) return false;
    std::string_view last;
    for (std::string_view rest = name;;) {
        const auto dot = rest.find('.');
        last = rest.substr(0, dot);
        if (!valid_label(last)) return false;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool covers(const std::vector<std::string>& covered, std::string_view name) {
    const auto dot = name.find('.');
    // For "api.example.test" the parent is "example.test", which "*.example.test" matches;
    // "a.b.example.test" has the parent "b.example.test" and does not match.
    const auto parent = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    return std::any_of(covered.begin(), covered.end(), [&](std::string_view entry) {
        if (entry == name) return true;
        return dot != std::string_view::npos && dot > 0 && entry.starts_with("*.") &&
               entry.substr(2) == parent;
    });
}

bool valid_base_path(std::string_view base_path) {
    if (base_path == no_base_path) return true;
    return !base_path.empty() && base_path.size() <= 300 &&
           std::all_of(base_path.begin(), base_path.end(),
                       [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

std::optional<Routed> route(const Domain& domain, std::string_view path) {
    auto stripped = path;
    while (stripped.starts_with('/')) stripped.remove_prefix(1);
    const auto first = stripped.substr(0, stripped.find('/'));
    if (const auto found = domain.mappings.find(first); found != domain.mappings.end()) {
        // The pointer leads into `domain.mappings`, so the result must not outlive the domain. For
        // "//alpha/pets" the segment is "alpha" and the rest "/pets".
        return Routed{&found->second, std::string(stripped.substr(first.size()))};
    }
    if (const auto found = domain.mappings.find(no_base_path); found != domain.mappings.end()) {
        return Routed{&found->second, std::string(path)};
    }
    return std::nullopt;
}

std::string regional_name(std::string_view id, std::string_view region) {
    return "d-" + std::string(id) + ".execute-api." + std::string(region) + "." +
           std::string(models::apigateway::execute_api_domain);
}

}  // namespace domains

}  // namespace quoravin::services::apigateway
