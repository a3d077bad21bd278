/*
 * Keeps the rules for resource rows, pages and paging tokens, and reads values out of JSON and XML
 * replies. Rows enter a page through `push`, which drops repeated ids and prepares the folded
 * name, while `Pager` decides after each reply whether another should be fetched. The JSON readers
 * either treat a missing member as absent or throw a malformed-response error, and the XML readers
 * match elements by name without their namespace prefix.
 */
#include "tui/resource.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "models/aws/text.hpp"

namespace quoravin::tui::services {

using clients::aws_http::ApiError;
using clients::aws_http::Call;
using clients::aws_http::Reply;

std::string_view service_name(Service service) {
    switch (service) {
        case Service::S3:
            return "S3";
        case Service::Sqs:
            return "SQS";
        case Service::Ec2:
            return "EC2";
        case Service::Logs:
            return "CloudWatch Logs";
    }
    return "S3";
}

// Pure ASCII text takes a short path that avoids ICU. Other text is lowered with the root locale,
// so the result doesn't change with the user's language settings, as a Turkish locale would change
// "I".
std::string fold_case(std::string_view text) {
    bool ascii = true;
    // The unsigned type matters: as a signed char, a byte such as 0xc3 would be negative and pass
    // for ASCII.
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return models::aws::lower(text);
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(folded);
    return folded;
}

Resource Resource::create(std::string id, ResourceKind kind, std::string region,
                          nlohmann::json details) {
    Resource resource;
    // Copied before `id` is moved away. The folded name stays empty until `Page::push` fills it.
    resource.name = id;
    resource.id = std::move(id);
    resource.kind = kind;
    resource.region = std::move(region);
    resource.details = std::move(details);
    return resource;
}

// Returns a view into `details`, so it must not outlive the resource or a change to that member.
// Details that are no object, a missing member and a value that is no string give an empty view.
std::string_view Resource::text(std::string_view member) const {
    if (!details.is_object()) return {};
    auto found = details.find(member);
    if (found == details.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

bool Resource::actionable() const {
    if (region.empty()) return false;
    if (kind == ResourceKind::Prefix || kind == ResourceKind::LogEvent) return false;
    // An instance without a "state" text counts as actionable, because the empty view differs from
    // "terminated".
    if (kind == ResourceKind::Instance) return text("state") != "terminated";
    return true;
}

void Page::push(Resource resource, std::size_t limit) {
    // Repeats are dropped before the limit is checked, so they don't raise the notice. With a
    // limit of 2 and rows a and b, another a changes nothing, while c is left out and sets the
    // notice.
    if (ids_.contains(resource.id)) return;
    if (rows.size() >= limit) {
        notice = window_limit_notice;
        return;
    }
    resource.folded = fold_case(resource.name);
    // The id is recorded before the move below empties `resource`.
    ids_.insert(resource.id);
    rows.push_back(std::move(resource));
}

// Takes the rows as they are, without folding names, dropping repeats or applying a limit; only
// the id set is rebuilt so that later pushes recognise them.
void Page::assign(std::vector<Resource> taken) {
    rows = std::move(taken);
    ids_.clear();
    ids_.reserve(rows.size());
    for (const auto& row : rows) ids_.insert(row.id);
}

std::vector<Resource> Page::take_rows() {
    ids_.clear();
    return std::exchange(rows, {});
}

// Meant to be called once per fetched page. A missing or empty token ends the paging before the
// limit is looked at, so a listing of exactly 100 pages succeeds and only a token on the 100th
// throws.
bool Pager::advance(const std::optional<std::string>& token) {
    ++pages;
    if (!token || token->empty()) return false;
    if (pages >= 100) throw ApiError::local("100-page limit reached; narrow the query");
    // A token seen before would lead back to a page already fetched and loop, so it is an error.
    if (!seen.insert(*token).second) throw ApiError::local("Repeated/cyclic pagination token");
    return true;
}

// Folds an empty token into "none", and returns a copy that can outlive the reply.
std::optional<std::string> next(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Returns a reference into `value`, which the caller must keep alive. An empty array is accepted;
// only a missing or wrongly typed member throws.
const nlohmann::json& array(const nlohmann::json& value, std::string_view key) {
    if (value.is_object()) {
        auto found = value.find(key);
        if (found != value.end() && found->is_array()) return *found;
    }
    throw ApiError::local("Malformed response: missing " + std::string(key) + " array");
}

// The view points into `value`, and an empty string counts as present.
std::string_view required(const nlohmann::json& value, std::string_view key) {
    if (value.is_object()) {
        auto found = value.find(key);
        if (found != value.end() && found->is_string()) return found->get_ref<const std::string&>();
    }
    throw ApiError::local("Malformed response: missing " + std::string(key));
}

namespace {

std::string_view local_name(pugi::xml_node node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text of the element's first child when that child is text.
std::string own_text(pugi::xml_node element) {
    auto first = element.first_child();
    if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
        return first.value();
    return {};
}

void collect_tags(pugi::xml_node node, nlohmann::json& tags) {
    for (auto child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        // `text` gives an empty string for a missing child, and a later tag with the same key
        // replaces the earlier one.
        if (local_name(child) == "Tag") tags[text(child, "Key")] = text(child, "Value");
        collect_tags(child, tags);
    }
}

}  // namespace

// Looks at direct children only and stops at the first match, even if that element is empty.
std::string text(pugi::xml_node element, std::string_view name) {
    for (auto child : element.children()) {
        if (child.type() == pugi::node_element && local_name(child) == name) return own_text(child);
    }
    return {};
}

nlohmann::json xml_tags(Reply reply) {
    auto document = reply.xml();
    auto tags = nlohmann::json::object();
    collect_tags(document, tags);
    return tags;
}

// Converts an element by recursion, ignoring attributes. Two children `b` holding 1 and 2 become
// {"b":["1","2"]}, but a single one becomes {"b":"1"}, so callers must expect either shape for
// names that can repeat.
nlohmann::json node_json(pugi::xml_node element) {
    auto result = nlohmann::json::object();
    bool any = false;
    for (auto child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        any = true;
        std::string name(local_name(child));
        auto value = node_json(child);
        auto found = result.find(name);
        if (found == result.end()) {
            result[name] = std::move(value);
        } else if (found->is_array()) {
            // node_json never yields an array itself, so an array is a repeated name.
            found->push_back(std::move(value));
        } else {
            *found = nlohmann::json::array({std::move(*found), std::move(value)});
        }
    }
    // An element without child elements becomes a string, empty if it has no text. Text that
    // stands beside child elements is not kept.
    if (!any) return own_text(element);
    return result;
}

nlohmann::json json(const clients::aws_http::AwsHttp& client, const std::string& region,
                    std::string service, std::string_view operation, nlohmann::json body,
                    std::stop_token stop) {
    auto call = Call::json(std::move(service), operation, body, false);
    return client.call(region, call, std::move(stop)).json();
}

}  // namespace quoravin::tui::services
