/*
 * Reads a WebsiteConfiguration document into plain values and answers from them. `parse` walks the
 * XML and throws `invalid()` at the first breach, so a caller gets a complete configuration or
 * none. At each level it checks the child names before reading them, because the lookup helpers
 * return only the first match and would hide a duplicate. Afterwards `matching` picks a rule for a
 * key and status, and `Redirect::location` builds the address from that rule's redirect and
 * prefix.
 */
#include "services/s3/website/configuration.hpp"

#include <algorithm>

#include "models/hex.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::website {

namespace {

using models::error::AwsError;

bool digit(char c) { return c >= '0' && c <= '9'; }
// Compares ASCII ranges and so does not depend on the locale. Bytes from 0x80 up never match, so
// `percent_encode` escapes every byte of a multi-byte UTF-8 character.
bool alphanumeric(unsigned char c) {
    return digit(static_cast<char>(c)) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An optional "+" and decimal digits whose value fits 16 bits, within [low, high].
std::uint16_t number(std::string_view text, unsigned low, unsigned high) {
    // Only one sign is dropped: "+404" reads as 404, "++404" fails the digit test, and a lone "+"
    // is refused as empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), digit)) throw invalid();
    unsigned long value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit so that a long run of digits cannot wrap around into the
        // allowed range. Leading zeros add nothing, so "0404" is 404.
        if (value > 0xFFFF) throw invalid();
    }
    if (value < low || value > high) throw invalid();
    return static_cast<std::uint16_t>(value);
}

// An absent or empty element gives none, while text that is present but malformed or out of range
// throws.
std::optional<std::uint16_t> number_field(const pugi::xml_node& parent, std::string_view name,
                                          unsigned low, unsigned high) {
    const auto text = field(parent, name);
    if (!text) return std::nullopt;
    return number(*text, low, high);
}

// The colon admits a port, as in "a.test:8080". Slashes, spaces and control characters are
// refused, which matters because `location` writes the host without encoding it.
bool host_character(char c) {
    return alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
}

// Escapes "/" as well, so the caller must split the key at slashes first. A dot becomes "%2E" and
// a space "%20".
void percent_encode(std::string& out, std::string_view piece) {
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        if (alphanumeric(byte)) {
            out += c;
        } else {
            out += '%';
            models::hex::append_byte(out, byte, models::hex::Case::upper);
        }
    }
}

}  // namespace

AwsError invalid() { return AwsError("InvalidArgument", "Invalid website configuration", 400); }

// The length 3 is given explicitly because the set begins with NUL: built from the bare literal,
// the view would be empty and nothing would be refused.
bool safe_key(std::string_view text) {
    return text.size() <= max_document_key && text.find_first_of(std::string_view("\0\n\r", 3)) ==
                                                   std::string_view::npos;
}

// Compares local names, so a namespace prefix makes no difference, and skips text and comments.
// The result is a handle into the document, which must outlive it.
std::optional<pugi::xml_node> node(const pugi::xml_node& parent, std::string_view name) {
    for (const auto& child : parent.children()) {
        if (child.type() == pugi::node_element && models::xml_reader::local_name(child) == name) {
            return child;
        }
    }
    return std::nullopt;
}

// An empty element counts as absent, so the "is it set" tests in `parse` and `redirect` also
// refuse an empty required value.
std::optional<std::string> field(const pugi::xml_node& parent, std::string_view name) {
    const auto element = node(parent, name);
    if (!element) return std::nullopt;
    const auto text = models::xml_reader::text(*element);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

void children(const pugi::xml_node& element, std::initializer_list<std::string_view> allowed) {
    if (!distinct_children(element, allowed)) throw invalid();
}

Redirect redirect(const pugi::xml_node& element, bool redirect_all) {
    if (redirect_all) {
        // The stricter list applies to RedirectAllRequestsTo, so the key replacements and the
        // redirect code read below stay unset in that mode.
        children(element, {"HostName", "Protocol"});
    } else {
        children(element, {"HostName", "Protocol", "ReplaceKeyWith", "ReplaceKeyPrefixWith",
                           "HttpRedirectCode"});
    }
    Redirect out;
    out.host_name = field(element, "HostName");
    out.protocol = field(element, "Protocol");
    out.replace_key_with = field(element, "ReplaceKeyWith");
    out.replace_key_prefix_with = field(element, "ReplaceKeyPrefixWith");
    out.http_redirect_code = number_field(element, "HttpRedirectCode", 300, 399);
    if (out.host_name &&
        !std::all_of(out.host_name->begin(), out.host_name->end(), host_character)) {
        throw invalid();
    }
    if (out.protocol && *out.protocol != "http" && *out.protocol != "https") throw invalid();
    if (out.replace_key_with && out.replace_key_prefix_with) throw invalid();
    if ((out.replace_key_with && !safe_key(*out.replace_key_with)) ||
        (out.replace_key_prefix_with && !safe_key(*out.replace_key_prefix_with))) {
        throw invalid();
    }
    // Redirect-all needs a host. A rule's redirect needs a host, a protocol or a key replacement;
    // a redirect code alone would change nothing about the target and is refused.
    if (redirect_all ? !out.host_name
                     : !out.host_name && !out.protocol && !out.replace_key_with &&
                           !out.replace_key_prefix_with) {
        throw invalid();
    }
    return out;
}

Configuration parse(const pugi::xml_document& document) {
    const auto root = document.document_element();
    if (models::xml_reader::local_name(root) != "WebsiteConfiguration") throw invalid();
    children(root, {"IndexDocument", "ErrorDocument", "RedirectAllRequestsTo", "RoutingRules"});
    Configuration out;
    if (const auto all = node(root, "RedirectAllRequestsTo")) {
        // Counts elements only, so whitespace and comments around the redirect do no harm, but an
        // IndexDocument beside it makes two and is refused.
        const auto elements = std::count_if(root.children().begin(), root.children().end(),
                                            [](const pugi::xml_node& child) {
                                                return child.type() == pugi::node_element;
                                            });
        if (elements != 1) throw invalid();
        out.redirect_all = redirect(*all, true);
        return out;
    }
    const auto index = node(root, "IndexDocument");
    if (!index) throw invalid();
    children(*index, {"Suffix"});
    const auto suffix = field(*index, "Suffix");
    if (!suffix || suffix->find('/') != std::string::npos || !safe_key(*suffix)) throw invalid();
    out.index_document = *suffix;
    if (const auto error = node(root, "ErrorDocument")) {
        children(*error, {"Key"});
        const auto key = field(*error, "Key");
        if (!key || !safe_key(*key)) throw invalid();
        out.error_document = key;
    }
    if (const auto rules = node(root, "RoutingRules")) {
        // Walked by hand, not through `children`, because RoutingRule may repeat. The limit is
        // tested before a rule is added, so the 50th is stored and the 51st throws.
        for (const auto& element : rules->children()) {
            if (element.type() != pugi::node_element) continue;
            if (models::xml_reader::local_name(element) != "RoutingRule" ||
                out.routing_rules.size() == max_routing_rules) {
                throw invalid();
            }
            children(element, {"Condition", "Redirect"});
            Rule rule;
            // Without a Condition both tests stay unset and the rule matches every request. A
            // Condition that is present must set at least one of them.
            if (const auto condition = node(element, "Condition")) {
                children(*condition, {"KeyPrefixEquals", "HttpErrorCodeReturnedEquals"});
                rule.key_prefix = field(*condition, "KeyPrefixEquals");
                rule.error_code = number_field(*condition, "HttpErrorCodeReturnedEquals", 400, 599);
                if (!rule.key_prefix && !rule.error_code) throw invalid();
                if (rule.key_prefix && !safe_key(*rule.key_prefix)) throw invalid();
            }
            const auto target = node(element, "Redirect");
            if (!target) throw invalid();
            rule.redirect = redirect(*target, false);
            // Without a prefix condition there is no prefix to replace, and `Redirect::key` would
            // put the replacement in front of the whole key.
            if (rule.redirect.replace_key_prefix_with && !rule.key_prefix) throw invalid();
            out.routing_rules.push_back(std::move(rule));
        }
    }
    return out;
}

// An unset condition passes, and when both are set both must hold. The pointer refers into
// `routing_rules` and is valid only while that vector is unchanged.
const Rule* Configuration::matching(std::string_view key, std::uint16_t status) const {
    for (const auto& rule : routing_rules) {
        if (rule.key_prefix && !key.starts_with(*rule.key_prefix)) continue;
        if (rule.error_code && *rule.error_code != status) continue;
        return &rule;
    }
    return nullptr;
}

std::string Redirect::key(std::string_view key, const std::optional<std::string>& prefix) const {
    if (replace_key_with) return *replace_key_with;
    if (!replace_key_prefix_with) return std::string(key);
    // Removes the prefix only where the key has it. With "docs/" replaced by "documents/",
    // "docs/a" gives "documents/a", but "other" gives "documents/other".
    if (prefix && key.starts_with(*prefix)) key.remove_prefix(prefix->size());
    return *replace_key_prefix_with + std::string(key);
}

std::string Redirect::location(std::string_view key, const std::optional<std::string>& prefix,
                               std::string_view default_host) const {
    const auto target = this->key(key, prefix);
    std::string out = protocol.value_or("http") + "://";
    out += host_name ? std::string_view(*host_name) : default_host;
    out += '/';
    std::string_view rest = target;
    // Encodes the pieces between slashes and copies the slashes, so empty pieces survive: "a//b"
    // stays "a//b", and an empty key ends the address at the "/" after the host.
    while (true) {
        const auto slash = rest.find('/');
        percent_encode(out, rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        out += '/';
        rest.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace quoravin::services::s3::website
