// A bucket's static website configuration: the WebsiteConfiguration document read into its model
// (index and error documents, routing rules, or one redirect of every request), the rule that a
// request matches and the redirect target it answers with. Plain values and pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::s3::website {

inline constexpr std::size_t max_routing_rules = 50;
inline constexpr std::size_t max_document_key = 1024;

// One redirect target: a routing rule's Redirect or the RedirectAllRequestsTo element.
struct Redirect {
    std::optional<std::string> host_name;
    std::optional<std::string> protocol;  // "http" or "https"
    std::optional<std::string> replace_key_with;
    std::optional<std::string> replace_key_prefix_with;  // never with `replace_key_with`
    std::optional<std::uint16_t> http_redirect_code;     // 300 to 399

    // The key redirected to: `replace_key_with`, else `key` with `prefix` replaced by
    // `replace_key_prefix_with` (when set), else `key`.
    std::string key(std::string_view key, const std::optional<std::string>& prefix) const;
    // protocol "://" host "/" redirected key, each "/"-separated piece of the key percent-encoded
    // so that only ASCII letters and digits stay; the protocol defaults to "http", the host to
    // `default_host`.
    std::string location(std::string_view key, const std::optional<std::string>& prefix,
                         std::string_view default_host) const;
};

struct Rule {
    std::optional<std::string> key_prefix;
    Redirect redirect;
    std::optional<std::uint16_t> error_code;  // 400 to 599
};

struct Configuration {
    std::string index_document;  // empty in the redirect-all form
    std::optional<std::string> error_document;
    std::vector<Rule> routing_rules;  // document order
    std::optional<Redirect> redirect_all;

    // The first rule whose prefix (when set) starts `key` and whose status (when set) is
    // `status`; none when no rule matches.
    const Rule* matching(std::string_view key, std::uint16_t status) const;
};

// "InvalidArgument" "Invalid website configuration" (400).
models::error::AwsError invalid();

// Reads a WebsiteConfiguration document. Throws `invalid()` for anything outside its grammar.
Configuration parse(const pugi::xml_document& document);

// The first child element of `parent` named `name`, or none.
std::optional<pugi::xml_node> node(const pugi::xml_node& parent, std::string_view name);
// The text of the first child element named `name`; none when it is absent or empty.
std::optional<std::string> field(const pugi::xml_node& parent, std::string_view name);
// Every child element of `element` has one of the `allowed` names, each at most once; throws
// `invalid()` otherwise.
void children(const pugi::xml_node& element, std::initializer_list<std::string_view> allowed);
// A Redirect (rule mode) or RedirectAllRequestsTo (`redirect_all`) element. Throws `invalid()`.
Redirect redirect(const pugi::xml_node& element, bool redirect_all);
// At most 1,024 bytes and no NUL, line feed or carriage return.
bool safe_key(std::string_view text);

}  // namespace quoravin::services::s3::website
