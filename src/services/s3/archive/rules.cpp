// The lifecycle configuration reader: the rules of each `Rule` element, checked in document
// order, with the first broken one ending the read.
#include "services/s3/archive/rules.hpp"

#include <algorithm>
#include <set>

#include "models/utf8.hpp"
#include "models/xml_reader.hpp"

namespace quoravin::services::s3::lifecycle {

namespace {

using models::error::AwsError;

constexpr std::int64_t max_days = 36500;
// Measured in bytes, unlike the tag limits, which go through utf8::length.
constexpr std::size_t max_id_bytes = 255;
constexpr std::size_t max_filter_prefix_bytes = 1024;

// Direct child elements in document order; text and comments between them are passed over, so the
// counts taken from this list are counts of elements.
std::vector<pugi::xml_node> elements(const pugi::xml_node& node) {
    std::vector<pugi::xml_node> found;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) found.push_back(child);
    }
    return found;
}

std::vector<pugi::xml_node> elements_named(const pugi::xml_node& node, std::string_view name) {
    std::vector<pugi::xml_node> found;
    for (const auto& child : elements(node)) {
        if (models::xml_reader::local_name(child) == name) found.push_back(child);
    }
    return found;
}

// has_filter records whether a Filter element was given, which the filter alone cannot tell: an
// empty Filter and a rule without one both leave an empty prefix. The limits on newer noncurrent
// versions depend on it.
struct Read {
    Filter filter;
    bool has_filter = false;
};

// The rule's filter: its own `Prefix`, or the `Filter` element (through `And` when given).
Read filter_of(const pugi::xml_node& rule) {
    const auto filter_element = section(rule, "Filter");
    const auto rule_prefix = section(rule, "Prefix");
    if (filter_element && rule_prefix) throw invalid();
    Read read;
    if (!filter_element) {
        // With neither element the prefix is empty, and the rule covers every key.
        read.filter.prefix = std::string(field(rule, "Prefix").value_or(""));
        return read;
    }
    read.has_filter = true;
    children(filter_element, {"Prefix", "Tag", "And", "ObjectSizeGreaterThan", "ObjectSizeLessThan"},
             {});
    // A bare Filter holds at most one condition, and several must be wrapped in And. An empty
    // Filter is accepted and matches every object.
    if (elements(filter_element).size() > 1) throw invalid();
    auto working = filter_element;
    if (const auto conjunction = section(filter_element, "And")) {
        children(conjunction, {"Prefix", "Tag", "ObjectSizeGreaterThan", "ObjectSizeLessThan"},
                 {"Tag"});
        // An And must join at least two conditions, and repeated Tag elements count one by one, so
        // two tags are enough.
        if (elements(conjunction).size() < 2) throw invalid();
        working = conjunction;
    }
    const auto prefix = field(working, "Prefix").value_or("");
    if (prefix.size() > max_filter_prefix_bytes) throw invalid();
    read.filter.prefix = std::string(prefix);
    read.filter.object_size_greater_than = size(working, "ObjectSizeGreaterThan");
    read.filter.object_size_less_than = size(working, "ObjectSizeLessThan");
    // Both bounds are exclusive, so equal ones could match nothing: above 10 and below 10 is
    // refused.
    if (read.filter.object_size_greater_than && read.filter.object_size_less_than &&
        *read.filter.object_size_greater_than >= *read.filter.object_size_less_than) {
        throw invalid();
    }
    read.filter.tags = tags(working);
    return read;
}

void read_expiration(const pugi::xml_node& rule, Rule& read) {
    const auto expiration = section(rule, "Expiration");
    if (!expiration) return;
    children(expiration, {"Days", "Date", "ExpiredObjectDeleteMarker"}, {});
    // Exactly one of the three must be given. An empty Expiration is refused, and so is one with
    // both Days and Date.
    if (elements(expiration).size() != 1) throw invalid();
    read.expiration_days = integer(expiration, "Days", 1, max_days);
    read.expiration_date = date(expiration);
    if (const auto marker = field(expiration, "ExpiredObjectDeleteMarker")) {
        if (*marker != "true" && *marker != "false") throw invalid();
        read.expired_object_delete_marker = *marker == "true";
    }
}

// Compares days and date together; two unset values count as equal.
bool same_moment(const Transition& a, const Transition& b) {
    return a.days == b.days && a.date == b.date;
}

// Within one rule the moments must differ even when the classes agree: two transitions at 30 days
// are refused whatever they name.
void refuse_equal_moments(const std::vector<Transition>& transitions) {
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        for (std::size_t j = i + 1; j < transitions.size(); ++j) {
            if (same_moment(transitions[i], transitions[j])) throw invalid();
        }
    }
}

// Returns the enabled rule, or nothing for a disabled one that passed every check.
std::optional<Rule> read_rule(const pugi::xml_node& element, std::set<std::string, std::less<>>& ids) {
    // Comes before any lookup. It refuses unknown and repeated elements, so the lookups below,
    // which take the first match, cannot pass over a second one.
    children(element,
             {"ID", "Status", "Prefix", "Filter", "Expiration", "NoncurrentVersionExpiration",
              "AbortIncompleteMultipartUpload", "Transition", "NoncurrentVersionTransition"},
             {"Transition", "NoncurrentVersionTransition"});
    if (const auto id = field(element, "ID")) {
        if (id->empty() || id->size() > max_id_bytes || ids.contains(*id)) throw invalid();
        // The set is shared by the whole document and filled before the status is read, so the ID
        // of a disabled rule cannot be used again either.
        ids.emplace(*id);
    }
    const auto status = field(element, "Status");
    // A missing Status is an empty optional, which differs from both texts and is refused here.
    if (status != "Enabled" && status != "Disabled") throw invalid();
    Rule rule;
    auto [filter, has_filter] = filter_of(element);
    rule.filter = std::move(filter);
    read_expiration(element, rule);
    rule.noncurrent_days = number(element, "NoncurrentVersionExpiration", "NoncurrentDays");
    // number gives nothing both for a missing section and for a section without its field. Looking
    // the section up again tells the two apart, and NewerNoncurrentVersions without NoncurrentDays
    // is refused.
    if (const auto noncurrent = section(element, "NoncurrentVersionExpiration")) {
        children(noncurrent, {"NoncurrentDays", "NewerNoncurrentVersions"}, {});
        if (!rule.noncurrent_days) throw invalid();
        if (const auto newer = integer(noncurrent, "NewerNoncurrentVersions", 1, 100)) {
            rule.newer_noncurrent_versions = static_cast<std::uint32_t>(*newer);
        }
    }
    rule.abort_days = number(element, "AbortIncompleteMultipartUpload", "DaysAfterInitiation");
    if (const auto abort = section(element, "AbortIncompleteMultipartUpload")) {
        children(abort, {"DaysAfterInitiation"}, {});
        if (!rule.abort_days) throw invalid();
        rule.aborts = true;
    }
    // Conditions on tags or size cannot go with aborting uploads or with removing expired delete
    // markers; a prefix can.
    const bool bounded = !rule.filter.tags.empty() || rule.filter.object_size_greater_than ||
                         rule.filter.object_size_less_than;
    if ((rule.aborts || rule.expired_object_delete_marker) && bounded) throw invalid();
    if (rule.newer_noncurrent_versions && !has_filter) throw invalid();
    for (const auto& child : elements_named(element, "Transition")) {
        rule.transitions.push_back(transition(child, false));
    }
    for (const auto& child : elements_named(element, "NoncurrentVersionTransition")) {
        rule.noncurrent_transitions.push_back(transition(child, true));
        // Checked for each transition as it is read, by the same rule as for the expiration above:
        // a count of newer versions to keep needs a Filter element.
        if (rule.noncurrent_transitions.back().newer_noncurrent_versions > 0 && !has_filter) {
            throw invalid();
        }
    }
    refuse_equal_moments(rule.transitions);
    refuse_equal_moments(rule.noncurrent_transitions);
    // A rule that passes every check but names no action is refused, even when it is disabled.
    const bool acts = rule.expiration_days || rule.expiration_date ||
                      rule.expired_object_delete_marker || rule.noncurrent_days || rule.aborts ||
                      !rule.transitions.empty() || !rule.noncurrent_transitions.empty();
    if (!acts) throw invalid();
    // Comes last, so that a disabled rule is held to the same checks as an enabled one before it
    // is dropped.
    if (status == "Disabled") return std::nullopt;
    return rule;
}

// Rules with identical filters may not send a version to two classes at one moment.
void refuse_conflicts(const std::vector<Rule>& rules) {
    // Compares each pair of rules once. Disabled rules were dropped before this, so they cannot
    // conflict.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].transitions.empty()) continue;
        for (std::size_t j = i + 1; j < rules.size(); ++j) {
            if (!(rules[i].filter == rules[j].filter)) continue;
            for (const auto& one : rules[i].transitions) {
                for (const auto& other : rules[j].transitions) {
                    // The same class at the same moment is no conflict. With equal filters, 30
                    // days to GLACIER in one rule and 30 days to DEEP_ARCHIVE in another is
                    // refused.
                    if (same_moment(one, other) && one.storage_class != other.storage_class) {
                        throw invalid();
                    }
                }
            }
        }
    }
}

// Digits only after the optional sign; false for anything else or an overflow.
bool read_digits(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. With the limit 9223372036854775807 and
        // 922337203685477580 read so far, a last digit 7 gives a bound of 922337203685477580 and
        // passes, while 8 gives 922337203685477579 and is refused. The limit must be at least 9,
        // or the subtraction itself would wrap.
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

// One error for every broken rule, so the caller learns that the configuration is invalid but not
// which check failed.
AwsError invalid() { return AwsError("MalformedXML", "Invalid lifecycle configuration", 400); }

// Nothing for a missing element; an element that is present goes through the reader's text call,
// so callers can tell absence from content.
std::optional<std::string_view> field(const pugi::xml_node& node, std::string_view name) {
    const auto found = section(node, name);
    if (!found) return std::nullopt;
    return models::xml_reader::text(found);
}

// The first direct child element of that name, or an empty node, which tests as false. Deeper
// descendants are not searched.
pugi::xml_node section(const pugi::xml_node& node, std::string_view name) {
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element && models::xml_reader::local_name(child) == name) {
            return child;
        }
    }
    return {};
}

// Throws for a child element that is not accepted, or that appears twice without being repeatable.
// It does not ask for any element to be present; callers check that themselves.
void children(const pugi::xml_node& node, const std::vector<std::string_view>& accepted,
              const std::vector<std::string_view>& repeatable) {
    std::set<std::string_view> seen;
    for (const auto& child : elements(node)) {
        const auto name = models::xml_reader::local_name(child);
        if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) throw invalid();
        // Skips the duplicate check alone; the name has already been found among the accepted
        // ones.
        if (std::find(repeatable.begin(), repeatable.end(), name) != repeatable.end()) continue;
        if (!seen.insert(name).second) throw invalid();
    }
}

// Nothing when the field is missing, but a throw when it is present and malformed or out of range,
// so a bad number is never taken for an absent one.
std::optional<std::int64_t> integer(const pugi::xml_node& node, std::string_view name,
                                    std::int64_t minimum, std::int64_t maximum) {
    const auto text = field(node, name);
    if (!text) return std::nullopt;
    auto digits = *text;
    const bool negative = !digits.empty() && digits.front() == '-';
    // One sign is removed at most: "+5" reads as 5, while "+-5" leaves "-5" and "-" leaves
    // nothing, and both are refused by read_digits.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    std::uint64_t magnitude = 0;
    // The negative side reaches one further, to 2^63, the magnitude of the smallest 64-bit value.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (!read_digits(digits, limit, magnitude)) throw invalid();
    // Negates while still unsigned, because 2^63 has no positive signed form. For magnitude 1 this
    // gives 2^64 - 1, which converts to -1.
    const auto value = negative ? static_cast<std::int64_t>(~magnitude + 1)
                                : static_cast<std::int64_t>(magnitude);
    if (value < minimum || value > maximum) throw invalid();
    return value;
}

// A field inside a section, limited to 1 through max_days. The result does not say whether the
// section or the field was missing.
std::optional<std::int64_t> number(const pugi::xml_node& node, std::string_view section_name,
                                   std::string_view field_name) {
    const auto found = section(node, section_name);
    if (!found) return std::nullopt;
    return integer(found, field_name, 1, max_days);
}

// Unlike integer, it takes the full unsigned range and no minus sign; a leading "-" is refused as
// a character that is not a digit.
std::optional<std::uint64_t> size(const pugi::xml_node& node, std::string_view name) {
    const auto text = field(node, name);
    if (!text) return std::nullopt;
    auto digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    if (!read_digits(digits, UINT64_MAX, value)) throw invalid();
    return value;
}

std::optional<Date> date(const pugi::xml_node& node) {
    const auto text = field(node, "Date");
    if (!text) return std::nullopt;
    const auto read = models::date_time::parse_rfc3339_timestamp(*text);
    // Only a whole UTC day is accepted. 2026-12-17T00:00:00Z divides evenly by 86400 seconds,
    // while one second later leaves a remainder of 1 and is refused.
    if (!read || read->nanos != 0 || read->seconds % 86400 != 0) throw invalid();
    return Date(std::chrono::seconds(read->seconds));
}

std::vector<models::s3::Tag> tags(const pugi::xml_node& node) {
    std::vector<models::s3::Tag> read;
    for (const auto& tag : elements_named(node, "Tag")) {
        children(tag, {"Key", "Value"}, {});
        const auto key = field(tag, "Key");
        // Both elements are required, but the value may be empty.
        if (!key || !section(tag, "Value")) throw invalid();
        const auto value = field(tag, "Value").value_or("");
        if (models::utf8::length(*key) > 128 || models::utf8::length(value) > 256) {
            throw invalid();
        }
        // Keys must be unique within the filter; the same key is refused even with a different
        // value.
        const bool repeated = std::any_of(read.begin(), read.end(),
                                          [&](const auto& earlier) { return earlier.key == *key; });
        if (repeated) throw invalid();
        read.push_back({std::string(*key), std::string(value)});
    }
    return read;
}

// Reads the whole document or throws at the first broken rule, so no partial list is returned. The
// result holds just the enabled rules, in document order, and is empty when all are disabled.
std::vector<Rule> rules(std::string_view document) {
    if (!models::utf8::valid(document)) throw invalid();
    const auto parsed = models::xml_reader::read(document);
    if (!parsed) throw invalid();
    const auto root = parsed->document_element();
    if (models::xml_reader::local_name(root) != "LifecycleConfiguration") throw invalid();
    // Rule is the one element allowed under the root, and it may repeat.
    children(root, {"Rule"}, {"Rule"});
    const auto rule_elements = elements(root);
    // Counts the elements as written, so disabled rules use up places too.
    if (rule_elements.empty() || rule_elements.size() > max_rules) throw invalid();
    std::set<std::string, std::less<>> ids;
    std::vector<Rule> read;
    for (const auto& element : rule_elements) {
        if (auto rule = read_rule(element, ids)) read.push_back(std::move(*rule));
    }
    // Needs the full list, since a conflict lies between two rules that are each valid alone.
    refuse_conflicts(read);
    return read;
}

// The same reading with its result dropped: a document passes here exactly when rules would accept
// it.
void validate(std::string_view document) { rules(document); }

// All given conditions must hold, and an unset one does not restrict. An empty filter therefore
// matches every object.
bool Filter::matches(std::string_view key, const models::s3::Object& object) const {
    if (!key.starts_with(prefix)) return false;
    for (const auto& tag : tags) {
        // Compares whole tags, so the object needs the same key with the same value; further tags
        // on it do no harm.
        if (std::find(object.tags.begin(), object.tags.end(), tag) == object.tags.end()) {
            return false;
        }
    }
    // Both bounds are exclusive: with greater than 100 and less than 200, sizes 101 to 199 match,
    // while 100 and 200 do not.
    if (object_size_greater_than && object.size <= *object_size_greater_than) return false;
    if (object_size_less_than && object.size >= *object_size_less_than) return false;
    return true;
}

}  // namespace quoravin::services::s3::lifecycle
