// The values every part of the console exchanges about what it browses: `Resource` (one row),
// `Location` (where the user stands), `Page` (the rows of one listing) and `Pager` (the guard
// against endless page tokens), with the small readers the service adapters share for JSON and
// XML replies. Plain owned values; each request task works on its own copies.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"

namespace quoravin::tui::services {

enum class Service : std::uint8_t { S3 = 0, Sqs = 1, Ec2 = 2, Logs = 3 };

enum class ResourceKind : std::uint8_t {
    Bucket = 0,
    Object = 1,
    Prefix = 2,
    Queue = 3,
    Instance = 4,
    LogGroup = 5,
    LogStream = 6,
    LogEvent = 7,
};

// The console's name of a service ("S3", "SQS", "EC2", "CloudWatch Logs").
std::string_view service_name(Service service);

// Lower-cased text (Unicode simple case mapping) for the case-insensitive name filter.
std::string fold_case(std::string_view text);

struct Resource {
    // Identity of the row and what requests name: bucket, key, prefix, queue URL, instance ID...
    std::string id;
    // Shown for the row; `id` unless the listing replaced it.
    std::string name;
    // Owning region; empty when the listing cannot tell (no details, no actions).
    std::string region;
    std::string summary;
    // An object of the resource's attributes.
    nlohmann::json details = nlohmann::json::object();
    ResourceKind kind = ResourceKind::Bucket;
    // `name` lower-cased, set when the row is merged into a page (`Page::push`), for the filter.
    std::string folded;

    static Resource create(std::string id, ResourceKind kind, std::string region,
                           nlohmann::json details);
    // The member of `details` when it is a JSON string, else empty.
    std::string_view text(std::string_view member) const;
    // Details may be asked for and actions offered: a region, not a prefix or log event, and no
    // terminated instance.
    bool actionable() const;
};

struct Location {
    std::string prefix;
    std::string filter;
    std::optional<Resource> parent;
    bool events = false;
    Service service = Service::S3;
};

inline constexpr std::string_view window_limit_notice =
    "Window limit reached; narrow the prefix/filter to see other results";

// Rows unique by `id` in arrival order. A set of the ids beside the rows keeps `push` constant
// time; change `rows` only through `push` and `assign`.
struct Page {
    std::vector<Resource> rows;
    std::string notice;
    std::optional<std::string> next;
    std::optional<std::string> cursor;

    // Takes the row unless its id is present already (first wins, no notice) or `limit` rows are
    // held (dropped; the window-limit notice is set). Sets the row's `folded` name.
    void push(Resource resource, std::size_t limit);
    // Replaces the rows (unique by id, already folded) and rebuilds the id set.
    void assign(std::vector<Resource> rows);
    // Takes the rows out, leaving the page empty.
    std::vector<Resource> take_rows();

  private:
    std::unordered_set<std::string> ids_;
};

struct Pager {
    std::set<std::string> seen;
    std::size_t pages = 0;

    // True when the token may be followed, false when absent or empty; throws ApiError
    // "100-page limit reached; narrow the query" or "Repeated/cyclic pagination token".
    bool advance(const std::optional<std::string>& token);
};

// JSON reply readers. `next`: a non-empty string member, else none.
std::optional<std::string> next(const nlohmann::json& value, std::string_view key);
// The array member; throws "Malformed response: missing {key} array".
const nlohmann::json& array(const nlohmann::json& value, std::string_view key);
// The string member (empty allowed); throws "Malformed response: missing {key}".
std::string_view required(const nlohmann::json& value, std::string_view key);

// XML readers. The text of the first child element named `name` (local name), else empty.
std::string text(pugi::xml_node element, std::string_view name);
// Every "Tag" element's Key/Value, later keys replacing earlier; throws the error of Reply::xml.
nlohmann::json xml_tags(clients::aws_http::Reply reply);
// An element as JSON: an object of its child elements (repeats become arrays) or its text.
nlohmann::json node_json(pugi::xml_node element);

// One JSON-protocol call that changes nothing, for `region`; the decoded reply. Blocks; throws
// the call's or the decoder's ApiError.
nlohmann::json json(const clients::aws_http::AwsHttp& client, const std::string& region,
                    std::string service, std::string_view operation, nlohmann::json body,
                    std::stop_token stop = {});

}  // namespace quoravin::tui::services
