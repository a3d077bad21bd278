/*
 * Turns Route 53 XML bodies into the inputs of zone operations by walking a pugixml tree. Each
 * reader of a body passes a lambda to `with_root`, which owns the document only while the lambda
 * runs, so results must hold copies and never nodes. `root_of` checks encoding, size and form
 * before any element is looked up. Refusals are thrown at the first fault met, so the order of the
 * lookups decides which one a body with several faults gets.
 */
#include "routes/route53/input.hpp"

#include "models/decimal.hpp"
#include "models/decoded_bound.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"

namespace quoravin::routes::route53::input {

namespace {

namespace xml = models::xml_reader;
using models::route53::DnsName;
using models::route53::RecordType;

// The element's text: the character data that opens it, else empty.
std::string text_of(const pugi::xml_node& node) {
    // Copies the text into a string, so no result keeps a view into the document, which is gone
    // once `with_root` returns.
    return std::string(xml::text(node).value_or(std::string_view()));
}

// The child's text; none when the child is absent.
std::optional<std::string> optional_text(const pugi::xml_node& parent, std::string_view name) {
    // Absent and empty stay distinct: `<Comment/>` gives "", no `Comment` gives none.
    const auto child = element(parent, name);
    if (!child) return std::nullopt;
    return text_of(child);
}

// True exactly when the child's text is "true".
bool flag(const pugi::xml_node& parent, std::string_view name) {
    // "TRUE", "True" and " true " are all false; neither case nor blanks are adjusted.
    return text_of(element(parent, name)) == "true";
}

// Every child element named `name`, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (const auto& child : parent.children()) {
        if (child.type() == pugi::node_element && xml::local_name(child) == name) {
            out.push_back(child);
        }
    }
    return out;
}

// The routing policies a record set here cannot hold: refused rather than dropped.
constexpr std::string_view unsupported_policies[] = {
    "Region",
    "GeoLocation",
    "GeoProximityLocation",
    "CidrRoutingConfig",
    "MultiValueAnswer",
    "TrafficPolicyInstanceId",
};

// The order here is visible to callers. Values are read first, so a missing `Value` is reported
// before a missing `Name`; a bad name is reported before a bad type, as with "a..test" and
// "NAPTR".
models::route53::RecordSet record_set(const pugi::xml_node& node) {
    models::route53::RecordSet out;
    if (const auto records = element(node, "ResourceRecords")) {
        for (const auto& record : children(records, "ResourceRecord")) {
            out.values.push_back(required(record, "Value"));
        }
    }
    out.name = DnsName::parse(required(node, "Name"));
    out.kind = RecordType::parse(required(node, "Type"));
    out.set_identifier = optional_text(node, "SetIdentifier");
    if (out.set_identifier && out.set_identifier->empty()) {
        throw invalid_input("SetIdentifier must not be empty");
    }
    // `Weight` and `TTL` are only parsed, not held to a range: a TTL of "-5" arrives as -5.
    out.weight = integer(node, "Weight");
    out.health_check_id = optional_text(node, "HealthCheckId");
    out.failover = optional_text(node, "Failover");
    out.ttl = integer(node, "TTL");
    if (const auto alias = element(node, "AliasTarget")) {
        models::route53::AliasTarget target;
        target.hosted_zone_id = required(alias, "HostedZoneId");
        target.dns_name = DnsName::parse(required(alias, "DNSName"));
        // Called for its refusal alone; `flag` returns a plain bool and could not tell a missing
        // element from a false one.
        required(alias, "EvaluateTargetHealth");
        target.evaluate_target_health = flag(alias, "EvaluateTargetHealth");
        out.alias = std::move(target);
    }
    // Presence is enough to refuse, whatever the element holds. With several present, the one
    // named is the first in the array, not in the document.
    for (const auto policy : unsupported_policies) {
        if (element(node, policy)) {
            throw invalid_input("unsupported routing policy element " + std::string(policy));
        }
    }
    return out;
}

}  // namespace

AwsError invalid_input(std::string_view detail) {
    return AwsError("InvalidInput", "Invalid request: " + std::string(detail), 400);
}

pugi::xml_node root_of(std::string_view body, pugi::xml_document& document) {
    // Must precede the parse: pugixml is told below that the bytes are UTF-8 and does not verify
    // it.
    if (!models::utf8::valid(body)) throw invalid_input("request body is not UTF-8");
    // Weighs the tree the text would need against the body's size before `load_buffer` allocates
    // it.
    if (!models::decoded_bound::within(models::xml_reader::document_footprint(body), body.size())) {
        throw models::decoded_bound::too_dense();
    }
    // `parse_doctype` keeps the document type as a node; without it pugixml drops it and the loop
    // below would find nothing to refuse. `parse_ws_pcdata_single` keeps blank text that is an
    // element's only content, so `<Value> </Value>` reads as a space rather than as empty.
    const auto parsed = document.load_buffer(
        body.data(), body.size(),
        pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    // An empty body fails here too, since pugixml reports a document without a root element as an
    // error.
    if (!parsed) {
        throw invalid_input(std::string("could not parse request body: ") + parsed.description() +
                            " at offset " + std::to_string(parsed.offset));
    }
    // A "[" opens the internal subset, where declarations stand: `<!DOCTYPE R>` passes, `<!DOCTYPE
    // R [...]>` does not.
    for (const auto& node : document.children()) {
        // Declarations in a document type could define entities; none is read.
        if (node.type() == pugi::node_doctype &&
            std::string_view(node.value()).find('[') != std::string_view::npos) {
            throw invalid_input(
                "could not parse request body: document type declarations are not accepted");
        }
    }
    return document.document_element();
}

// The result is a handle into the tree, valid only as long as the document. Prefixes are ignored,
// so `<r:Name>` matches "Name".
pugi::xml_node element(const pugi::xml_node& parent, std::string_view name) {
    for (const auto& child : parent.children()) {
        if (child.type() == pugi::node_element && xml::local_name(child) == name) return child;
    }
    return {};
}

// Only presence is required: `<Name/>` gives "", and judging that is left to the caller.
std::string required(const pugi::xml_node& parent, std::string_view name) {
    const auto child = element(parent, name);
    if (!child) throw invalid_input("missing required element " + std::string(name));
    return text_of(child);
}

std::optional<std::int64_t> integer(const pugi::xml_node& parent, std::string_view name) {
    const auto child = element(parent, name);
    if (!child) return std::nullopt;
    const auto sent = text_of(child);
    // A view into `sent`, which is kept whole so that the refusal quotes the text as it came,
    // blanks included.
    std::string_view digits = sent;
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = digits.find_first_not_of(blanks);
    digits = first == std::string_view::npos ? std::string_view() : digits.substr(first);
    // For " 10 " the front cut leaves "10 ", whose last non-blank is at 1, so 2 characters are
    // kept. For empty text `find_last_not_of` gives npos, and adding 1 wraps to 0, which leaves an
    // empty view that the parse then refuses.
    digits = digits.substr(0, digits.find_last_not_of(blanks) + 1);
    if (const auto value = models::decimal::parse_signed(digits)) return *value;
    throw invalid_input(std::string(name) + " '" + sent + "' is not an integer");
}

models::route53::Vpc vpc(const pugi::xml_node& node) {
    models::route53::Vpc out;
    out.region = required(node, "VPCRegion");
    out.id = required(node, "VPCId");
    return out;
}

models::route53::NewHostedZone create_zone(std::string_view body) {
    return with_root(body, [](const pugi::xml_node& root) {
        models::route53::NewHostedZone out;
        const auto config = element(root, "HostedZoneConfig");
        out.name = DnsName::parse(required(root, "Name"));
        out.caller_reference = required(root, "CallerReference");
        if (config) {
            out.comment = optional_text(config, "Comment");
            out.is_private = flag(config, "PrivateZone");
        }
        // `VPC` is read whether or not `PrivateZone` is true; the two are not checked against each
        // other here.
        if (const auto given = element(root, "VPC")) out.vpc = vpc(given);
        return out;
    });
}

std::optional<std::string> zone_comment(std::string_view body) {
    return with_root(body,
                     [](const pugi::xml_node& root) { return optional_text(root, "Comment"); });
}

models::route53::ChangeBatch change_batch(std::string_view body) {
    return with_root(body, [](const pugi::xml_node& root) {
        const auto batch = element(root, "ChangeBatch");
        if (!batch) throw invalid_input("missing required element ChangeBatch");
        models::route53::ChangeBatch out;
        // A batch without `Changes` is not refused here; it comes out with no changes.
        if (const auto changes = element(batch, "Changes")) {
            for (const auto& change : children(changes, "Change")) {
                // Looked up before `Action`, so a change lacking both is refused for its record
                // set. The action is still parsed before the set's contents, so an unknown action
                // hides faults inside the record. One bad change throws away the whole batch.
                const auto set = element(change, "ResourceRecordSet");
                if (!set) throw invalid_input("missing required element ResourceRecordSet");
                models::route53::Change read;
                read.action = models::route53::parse_change_action(required(change, "Action"));
                read.record = record_set(set);
                out.changes.push_back(std::move(read));
            }
        }
        out.comment = optional_text(batch, "Comment");
        return out;
    });
}

VpcChange vpc_change(std::string_view body) {
    return with_root(body, [](const pugi::xml_node& root) {
        const auto given = element(root, "VPC");
        if (!given) throw invalid_input("missing required element VPC");
        VpcChange out{vpc(given), std::nullopt};
        out.comment = optional_text(root, "Comment");
        return out;
    });
}

TagChanges tag_changes(std::string_view body) {
    return with_root(body, [](const pugi::xml_node& root) {
        TagChanges out;
        if (const auto add = element(root, "AddTags")) {
            for (const auto& tag : children(add, "Tag")) {
                // A tag without `Value` gets an empty value, while one without `Key` is refused.
                // Repeated keys are kept as sent.
                auto value = optional_text(tag, "Value").value_or("");
                out.add.push_back({required(tag, "Key"), std::move(value)});
            }
        }
        if (const auto remove = element(root, "RemoveTagKeys")) {
            for (const auto& key : children(remove, "Key")) out.remove.push_back(text_of(key));
        }
        return out;
    });
}

}  // namespace quoravin::routes::route53::input
