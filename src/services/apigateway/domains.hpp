// Custom domain names: the records the service keeps for them, the view that the request path
// reads without the domain lock, and the pure rules on names, certificates and request paths.
// The functions are pure; the view is immutable once published, so both are safe from any
// thread.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quoravin::services::apigateway::domains {

// The base path under which the mapping of the empty base path is kept.
inline constexpr std::string_view no_base_path = "(none)";

// One custom domain name: its record and its base path mappings by base path. Kept immutable
// behind a shared pointer: a change stores a new one.
struct Domain {
    nlohmann::json record;
    std::map<std::string, nlohmann::json, std::less<>> mappings;
};
using DomainHandle = std::shared_ptr<const Domain>;
// The domains of every region, by (region, name).
using DomainState = std::map<std::pair<std::string, std::string>, DomainHandle>;

// What the request path and the TLS handshakes read: the domains by name (names are unique
// across regions) with their region, and the names of their regional targets.
struct DomainView {
    std::unordered_map<std::string, std::pair<std::string, DomainHandle>> by_name;
    std::unordered_set<std::string> targets;
};
// The view of `state`.
std::shared_ptr<const DomainView> view_of(const DomainState& state);

// The host name of a Host header or server name: the text before the first ":", every trailing
// "." removed, ASCII letters lowered.
std::string hostname(std::string_view text);

// Whether `name` may be a custom domain name: unchanged by `hostname`, at most 253 bytes with a
// ".", every label 1 to 63 bytes of ASCII letters, digits and "-" neither beginning nor ending
// with "-", and the last label not all digits (an address literal such as 127.0.0.1).
bool valid_name(std::string_view name);

// Whether a certificate for `covered` (as a certificate lists them, "*.parent" for a wildcard)
// covers `name`: one equals it, or one is "*." + S while `name` is one label, "." and S.
bool covers(const std::vector<std::string>& covered, std::string_view name);

// Whether `base_path` may name a mapping: "(none)", or 1 to 300 bytes of ASCII letters, digits,
// "_" and "-".
bool valid_base_path(std::string_view base_path);

// The mapping that serves `path` (as received) and the resource path it is served with: the
// mapping of the first segment (leading "/" stripped) with the rest ("/" and what follows, or
// empty), else the "(none)" mapping with `path` unchanged; none when neither exists.
struct Routed {
    const nlohmann::json* mapping;
    std::string resource_path;
};
std::optional<Routed> route(const Domain& domain, std::string_view path);

// The regional target of the domain with identifier `id` in `region`.
std::string regional_name(std::string_view id, std::string_view region);

}  // namespace quoravin::services::apigateway::domains
