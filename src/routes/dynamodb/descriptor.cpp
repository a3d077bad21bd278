#include "routes/dynamodb/descriptor.hpp"

#include <algorithm>

#include "models/request_parameters.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/dynamodb/actions.hpp"

namespace quoravin::routes::dynamodb {

namespace {

bool is_streams_action(std::string_view action) {
    return action == "GetRecords" || action == "GetShardIterator" || action == "DescribeStream" ||
           action == "ListStreams";
}

// The streams actions carry their own "x-amz-target" prefix.
std::optional<std::string> target_prefix(std::string_view action) {
    return is_streams_action(action) ? "DynamoDBStreams_20120810." : "DynamoDB_20120810.";
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A "Statement" member whose first whitespace-separated word is "select" in any case.
bool selects(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto statement = entry.find("Statement");
    if (statement == entry.end() || !statement->is_string()) return false;
    const auto& text = statement->get_ref<const std::string&>();
    std::size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    return ascii_iequal(std::string_view(text).substr(start, end - start), "select");
}

bool all_select(const nlohmann::json& body, const char* member) {
    if (!body.is_object()) return false;
    auto list = body.find(member);
    if (list == body.end() || !list->is_array() || list->empty()) return false;
    return std::all_of(list->begin(), list->end(), selects);
}

// PartiQL reads only when every statement is a SELECT.
std::optional<bool> partiql_read_only(std::string_view action, const AwsRequest& request) {
    if (action != "ExecuteStatement" && action != "BatchExecuteStatement" &&
        action != "ExecuteTransaction") {
        return std::nullopt;
    }
    static const nlohmann::json none;
    const auto decoded = models::request::parameters_of(request);
    const auto& parsed = decoded->json() ? *decoded->json() : none;
    if (action == "ExecuteStatement") return selects(parsed);
    if (action == "ExecuteTransaction") return all_select(parsed, "TransactStatements");
    return all_select(parsed, "Statements");
}

}  // namespace

models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    models::service::ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.body_limit = body_limit;
    // An item's typed attributes ({"N":"1"}) of short names decode to some twenty times their
    // text.
    out.decoded_multiple = 32;
    // Its clients check the checksum of every reply, refusals of the gateway included.
    out.errors.checksum = true;
    // A signature that does not match is its clients' "InvalidSignatureException", a 400.
    out.errors.signature_mismatch = {{"InvalidSignatureException", 400}};
    // IAM actions.
    out.actions = routes::actions::rows(
        [](std::string_view operation, const auto& scope, const auto& input, const AwsRequest&) {
            return actions::targets(operation, scope, input);
        });
    // The account's root may delete a table's or a stream's resource policy whatever it says.
    out.root_policy_calls = {std::string(name) + ":DeleteResourcePolicy"};
    out.classification.target_prefix = target_prefix;
    out.classification.read_only = partiql_read_only;
    // The parameters that name its resources in the audit.
    out.classification.identifier_names = {"TableName", "IndexName", "StreamArn"};
    return out;
}

}  // namespace quoravin::routes::dynamodb
