/*
 * Reads a bucket's notification document into entries and an EventBridge flag, refusing it at the
 * first fault. `notifications` parses the body, turns each configuration element into an entry
 * through `configuration`, which reads events and filters in turn, and compares entries for
 * overlap only once all are read. The order of these steps decides which error a document with
 * several faults gets. `stored_notifications` puts a cache shared by all threads in front of that,
 * and `xml`, `text` and `children` also serve the logging reader.
 */
#include "services/s3/delivery/notification.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::services::s3::delivery {

using models::error::AwsError;

namespace {

// Matching against this list is exact and case-sensitive, so "s3:objectcreated:*" is refused. A
// wildcard is valid only where it is listed: s3:LifecycleTransition has no such form.
constexpr std::array<std::string_view, 18> accepted_events = {
    "s3:ObjectCreated:*",
    "s3:ObjectCreated:Put",
    "s3:ObjectCreated:Post",
    "s3:ObjectCreated:Copy",
    "s3:ObjectCreated:CompleteMultipartUpload",
    "s3:ObjectRemoved:*",
    "s3:ObjectRemoved:Delete",
    "s3:ObjectRemoved:DeleteMarkerCreated",
    "s3:ObjectTagging:*",
    "s3:ObjectTagging:Put",
    "s3:ObjectTagging:Delete",
    "s3:ObjectRestore:*",
    "s3:ObjectRestore:Post",
    "s3:ObjectRestore:Completed",
    "s3:LifecycleTransition",
    "s3:LifecycleExpiration:*",
    "s3:LifecycleExpiration:Delete",
    "s3:LifecycleExpiration:DeleteMarkerCreated"};

AwsError invalid(std::string message) { return AwsError("InvalidArgument", std::move(message), 400); }

// One row ties a configuration element to the service its ARN must name and to the child element
// that holds that ARN.
struct Kind {
    std::string_view element;
    std::string_view kind;
    std::string_view destination;
};

// Both function element names give the same kind and look for CloudFunction first; `configuration`
// adds the LambdaFunction fallback.
constexpr std::array<Kind, 4> kinds = {Kind{"TopicConfiguration", "sns", "Topic"},
                                       Kind{"QueueConfiguration", "sqs", "Queue"},
                                       Kind{"CloudFunctionConfiguration", "lambda", "CloudFunction"},
                                       Kind{"LambdaFunctionConfiguration", "lambda", "CloudFunction"}};

// "auto-" and the MD5 of the start tag's byte offset as a little-endian 64-bit number.
std::string generated_id(const pugi::xml_node& element) {
    // offset_debug() names the element's name, one byte after its "<".
    const auto offset = static_cast<std::uint64_t>(element.offset_debug() - 1);
    // Shifting fixes the byte order on every host: offset 27 becomes 1B followed by seven zero
    // bytes. The id therefore stays the same for the same document, and changes when text before
    // the element changes length.
    char bytes[8];
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<char>((offset >> (8 * k)) & 0xFF);
    auto digest = checksum::RunningDigest::md5();
    digest.update(bytes, sizeof bytes);
    return "auto-" + models::hex::encode(digest.finish());
}

std::vector<std::string> events_of(const pugi::xml_node& element) {
    std::vector<std::string> events;
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element ||
            models::xml_reader::local_name(child) != "Event") {
            continue;
        }
        // The child's own text: `text` takes the first child of a name, and every Event counts.
        const auto first = child.first_child();
        // An empty Event is skipped, not refused, but a configuration with nothing except empty
        // ones ends with no events and is refused below.
        if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) continue;
        std::string name;
        for (auto node = first; node && (node.type() == pugi::node_pcdata ||
                                         node.type() == pugi::node_cdata);
             node = node.next_sibling()) {
            name += node.value();
        }
        events.push_back(std::move(name));
    }
    if (events.empty()) throw invalid("Unsupported notification event");
    // Names are checked only after all are collected, and duplicates are kept.
    for (const auto& event : events) {
        if (std::find(accepted_events.begin(), accepted_events.end(), event) ==
            accepted_events.end()) {
            throw invalid("Unsupported notification event");
        }
    }
    return events;
}

// Walks the whole subtree, so a FilterRule counts at whatever depth it stands. The first refusal
// is kept, the remaining nodes are passed over, and it is thrown after the walk.
void read_filters(const pugi::xml_node& element, Notification& entry) {
    std::vector<std::string> seen;
    std::optional<AwsError> refusal;
    models::xml_reader::for_each_element(element, [&](const pugi::xml_node& node) {
        if (refusal || node == element || models::xml_reader::local_name(node) != "FilterRule")
            return;
        auto name = text(node, "Name");
        if (!name) {
            refusal = invalid("Filter name required");
            return;
        }
        // A rule without a Value acts as an empty one, which restricts nothing but still uses up
        // its name: a second prefix rule is then a duplicate.
        const std::string value = text(node, "Value").value_or("");
        // This comes before the name check, so a rule named "Prefix" with the value "a*" is
        // reported as an invalid filter, not as an invalid name.
        if (value.find('*') != std::string::npos ||
            std::find(seen.begin(), seen.end(), *name) != seen.end()) {
            refusal = invalid("Invalid notification filter");
            return;
        }
        if (*name != "prefix" && *name != "suffix") {
            refusal = invalid("Invalid filter name");
            return;
        }
        (*name == "prefix" ? entry.prefix : entry.suffix) = value;
        // Only accepted names get here, so an entry has at most one prefix and one suffix. The
        // move must follow the assignment above, which still reads the name.
        seen.push_back(std::move(*name));
    });
    if (refusal) throw *refusal;
}

// Two entries overlap when prefixes, suffixes and events are all compatible. "images/" and
// "images/thumbs/" are related because one begins with the other; "images/" and "logs/" are not.
// An empty filter is related to every other.
bool overlap(const Notification& a, const Notification& b) {
    const bool prefixes = a.prefix.starts_with(b.prefix) || b.prefix.starts_with(a.prefix);
    const bool suffixes = a.suffix.ends_with(b.suffix) || b.suffix.ends_with(a.suffix);
    if (!prefixes || !suffixes) return false;
    for (const auto& x : a.events) {
        for (const auto& y : b.events) {
            if (events_meet(x, y)) return true;
        }
    }
    return false;
}

Notification configuration(const pugi::xml_node& element, const std::vector<Notification>& earlier) {
    // Fields are checked before the element's own name, so an unknown configuration with an
    // unknown child gives 501 and not "Unknown notification configuration". The list is shared by
    // all kinds, so a Topic inside a QueueConfiguration passes here and is not read.
    children(element, {"Id", "Topic", "Queue", "CloudFunction", "LambdaFunction", "Event", "Filter"});
    const auto name = models::xml_reader::local_name(element);
    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const Kind& k) { return k.element == name; });
    if (kind == kinds.end()) throw invalid("Unknown notification configuration");
    Notification entry;
    entry.kind = std::string(kind->kind);
    auto arn = text(element, kind->destination);
    if (!arn && entry.kind == "lambda") arn = text(element, "LambdaFunction");
    if (!arn) throw invalid("Destination ARN required");
    // The ARN is compared as written, so line breaks around it make it fail.
    if (!models::aws::installation_arn(*arn, entry.kind) || arn->ends_with(".fifo")) {
        throw invalid("Only standard same-instance destinations are supported");
    }
    entry.arn = std::move(*arn);
    auto id = text(element, "Id");
    // An empty Id element has no text and gets a generated id, like a missing one; spaces in an Id
    // are kept.
    entry.id = id ? std::move(*id) : generated_id(element);
    for (const auto& other : earlier) {
        if (other.id == entry.id) throw invalid("Duplicate configuration Id");
    }
    entry.events = events_of(element);
    read_filters(element, entry);
    return entry;
}

}  // namespace

// Nodes are only handles into the document, so the caller must hold the returned pointer for as
// long as it uses any of them.
std::unique_ptr<pugi::xml_document> xml(std::string_view body) {
    auto document = models::xml_reader::read(body);
    if (!document) throw invalid("Invalid XML");
    return document;
}

std::optional<std::string> text(const pugi::xml_node& element, std::string_view name) {
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element || models::xml_reader::local_name(child) != name)
            continue;
        const auto first = child.first_child();
        if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) {
            // The first child with the name decides: if it is empty, a later one of the same name
            // is not tried.
            return std::nullopt;
        }
        std::string joined;
        for (auto node = first; node && (node.type() == pugi::node_pcdata ||
                                         node.type() == pugi::node_cdata);
             node = node.next_sibling()) {
            joined += node.value();
        }
        return joined;
    }
    return std::nullopt;
}

// Looks at direct children only and ignores text between them. Repeated elements pass.
void children(const pugi::xml_node& element, std::initializer_list<std::string_view> allowed) {
    for (const auto& child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::find(allowed.begin(), allowed.end(), models::xml_reader::local_name(child)) ==
            allowed.end()) {
            throw AwsError("NotImplemented", "Unsupported configuration field", 501);
        }
    }
}

bool events_meet(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Without its star, "s3:ObjectCreated:*" becomes "s3:ObjectCreated:", which
    // "s3:ObjectCreated:Put" begins with. The last line tries the same with the roles exchanged.
    if (a.ends_with('*') && b.starts_with(a.substr(0, a.size() - 1))) return true;
    return b.ends_with('*') && a.starts_with(b.substr(0, b.size() - 1));
}

Notifications notifications(std::string_view body) {
    const auto document = xml(body);
    const auto root = document->document_element();
    if (models::xml_reader::local_name(root) != "NotificationConfiguration") {
        throw invalid("Expected NotificationConfiguration");
    }
    Notifications result;
    for (const auto& element : root.children()) {
        if (element.type() != pugi::node_element) continue;
        if (models::xml_reader::local_name(element) == "EventBridgeConfiguration") {
            const bool nested = std::any_of(element.begin(), element.end(), [](const auto& node) {
                return node.type() == pugi::node_element;
            });
            // Text inside the element is accepted, but a child element or a second
            // EventBridgeConfiguration is not.
            if (result.eventbridge || nested) throw invalid("Invalid EventBridgeConfiguration");
            result.eventbridge = true;
            continue;
        }
        // The entries read so far go along so that the new id, given or generated, can be checked
        // against them.
        result.entries.push_back(configuration(element, result.entries));
    }
    // Each pair is compared once, after every entry has passed its own checks, so an overlap is
    // reported last. The destination plays no part in it.
    for (std::size_t a = 0; a < result.entries.size(); ++a) {
        for (std::size_t b = a + 1; b < result.entries.size(); ++b) {
            if (overlap(result.entries[a], result.entries[b])) {
                throw invalid("Overlapping notification filters");
            }
        }
    }
    return result;
}

std::shared_ptr<const Notifications> stored_notifications(std::string_view body) {
    // A handful of distinct documents are live at once; a full cache starts again.
    static constexpr std::size_t kCapacity = 16u << 20;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Notifications>, std::less<>> cache;
    static std::size_t bytes = 0;
    {
        std::lock_guard lock(mutex);
        // The transparent comparator lets the view be looked up without building a string.
        if (const auto found = cache.find(body); found != cache.end()) return found->second;
    }
    // Parsing runs outside the lock so that a long document does not hold up other threads. Two
    // threads may parse the same body at once, which costs time but gives equal results. A refused
    // body throws here and is not cached.
    auto parsed = std::make_shared<const Notifications>(notifications(body));
    std::lock_guard lock(mutex);
    // The 16 MiB limit counts document bytes, not the parsed entries. Clearing leaves results
    // already handed out intact, since their holders share ownership.
    if (bytes + body.size() > kCapacity) {
        cache.clear();
        bytes = 0;
    }
    // A body larger than the whole limit is returned but not kept. The insertion result is false
    // when another thread stored the same body first, so its bytes are not counted twice.
    if (body.size() <= kCapacity && cache.insert_or_assign(std::string(body), parsed).second) {
        bytes += body.size();
    }
    return parsed;
}

}  // namespace quoravin::services::s3::delivery
