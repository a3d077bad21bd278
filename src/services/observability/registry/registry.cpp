#include "services/observability/registry/registry.hpp"

#include <algorithm>
#include <array>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/request_parameters.hpp"
#include "services/iam/authentication/activity_action.hpp"
#include "services/observability/registry/inventory.hpp"
#include "services/s3/families/families.hpp"
#include "services/s3/operation.hpp"

namespace quoravin::services::observability::registry {

namespace {

struct TargetPrefix {
    std::string_view service;
    std::string_view prefix;
};

constexpr TargetPrefix target_prefixes[] = {
    {"ecs", "AmazonEC2ContainerServiceV20141113."},
    {"ssm", "AmazonSSM."},
    {"acm", "CertificateManager."},
    {"logs", "Logs_20140328."},
    {"kinesis", "Kinesis_20131202."},
    {"secretsmanager", "secretsmanager."},
    {"cloudtrail", "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101."},
};

bool is_streams_action(std::string_view action) {
    return action == "GetRecords" || action == "GetShardIterator" || action == "DescribeStream" ||
           action == "ListStreams";
}

// The "x-amz-target" prefix that a JSON-protocol service's requests must carry, if any.
std::optional<std::string_view> target_prefix(std::string_view service, std::string_view action) {
    if (service == "dynamodb") {
        return is_streams_action(action) ? "DynamoDBStreams_20120810." : "DynamoDB_20120810.";
    }
    for (const auto& entry : target_prefixes) {
        if (entry.service == service) return entry.prefix;
    }
    return std::nullopt;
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
bool partiql_read_only(std::string_view action, const AwsRequest& request) {
    static const nlohmann::json none;
    const auto decoded = models::request::parameters_of(request);
    const auto& parsed = decoded->json() ? *decoded->json() : none;
    if (action == "ExecuteStatement") return selects(parsed);
    if (action == "ExecuteTransaction") return all_select(parsed, "TransactStatements");
    return all_select(parsed, "Statements");
}

constexpr std::array<std::string_view, 39> allowlist = {"DBInstanceIdentifier",
                                                        "DBSubnetGroupName",
                                                        "DBSnapshotIdentifier",
                                                        "Engine",
                                                        "RoleName",
                                                        "UserName",
                                                        "GroupName",
                                                        "PolicyArn",
                                                        "PolicyName",
                                                        "InstanceProfileName",
                                                        "InstanceId",
                                                        "VpcId",
                                                        "SubnetId",
                                                        "SecurityGroupId",
                                                        "TableName",
                                                        "StreamName",
                                                        "StreamARN",
                                                        "StreamArn",
                                                        "IndexName",
                                                        "FunctionName",
                                                        "StateMachineArn",
                                                        "executionArn",
                                                        "stateMachineArn",
                                                        "logGroupName",
                                                        "logStreamName",
                                                        "Rule",
                                                        "EventBusName",
                                                        "TopicArn",
                                                        "QueueName",
                                                        "SecretId",
                                                        "FileSystemId",
                                                        "RepositoryName",
                                                        "CertificateArn",
                                                        "HostedZoneId",
                                                        "repositoryName",
                                                        "cluster",
                                                        "serviceName",
                                                        "taskDefinition",
                                                        "task"};

std::optional<std::uint64_t> count_member(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json json_body(const Body& body) {
    try {
        return models::json::parse(body.view());
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool acceptable_identifier(std::string_view value) {
    if (value.empty() || value.size() > 512) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
    });
}

std::optional<Operation> operation(const AwsRequest& request) {
    return operation(request, inventory::document());
}

std::optional<Operation> operation(const AwsRequest& request, const nlohmann::json& inventory) {
    const auto& service = request.service.as_str();
    if (s3::families::family(request)) {
        try {
            auto found = s3::families::classify(request);
            constexpr std::string_view vector_data[] = {"PutVectors", "GetVectors", "ListVectors",
                                                        "QueryVectors", "DeleteVectors"};
            bool data = found.family == "s3vectors" &&
                        std::find(std::begin(vector_data), std::end(vector_data),
                                  found.operation) != std::end(vector_data);
            return Operation{std::string(found.operation), found.read_only, !data};
        } catch (const AwsError&) {
            return std::nullopt;
        }
    }
    // S3 is named by its request classification; object operations and multi-object deletes
    // are data events.
    if (service == "s3" || service == "s3express" || service == "s3-outposts") {
        try {
            const auto classified = s3::operation::classify(request);
            return Operation{std::string(classified.name), classified.read_only,
                             !classified.object_level && classified.name != "DeleteObjects"};
        } catch (const AwsError&) {
            return std::nullopt;
        }
    }

    // A JSON request is served as its "x-amz-target" names it, whatever "Action" its query
    // string adds.
    const auto target_named = request.header("x-amz-target") &&
                              models::request::parameters_of(request)->protocol() ==
                                  models::request::Protocol::Json;
    const auto action = target_named ? *request.target_action()
                                     : iam::authentication::request_activity_action(request);
    if (auto prefix = target_prefix(service, action)) {
        auto target = request.header("x-amz-target");
        if (request.method != "POST" || request.path != "/" || !target ||
            *target != std::string(*prefix) + action) {
            return std::nullopt;
        }
    }
    // CloudWatch is named by its wire decoder, which stands with the CloudWatch request layer.
    if (service == "monitoring") return std::nullopt;

    const auto table = inventory.find(service == "api.ecr" ? "ecr" : service);
    if (table != inventory.end() && table->is_object()) {
        auto entry = table->find(action);
        if (entry != table->end()) {
            auto read_only = entry->find("read_only");
            auto management = entry->find("management");
            if (read_only == entry->end() || !read_only->is_boolean() ||
                management == entry->end() || !management->is_boolean()) {
                return std::nullopt;
            }
            Operation found{action, read_only->get<bool>(), management->get<bool>()};
            if (service == "dynamodb" &&
                (action == "ExecuteStatement" || action == "BatchExecuteStatement" ||
                 action == "ExecuteTransaction")) {
                found.read_only = partiql_read_only(action, request);
            }
            return found;
        }
    }
    return path_operation(service, request.method, request.path);
}

Parameters parameters(const AwsRequest& request) {
    Parameters out;
    auto& object = out.parameters;
    const auto& service = request.service.as_str();
    if (service == "s3") {
        std::string_view path = request.path;
        while (path.starts_with('/')) path.remove_prefix(1);
        auto bucket = path.substr(0, path.find('/'));
        if (acceptable_identifier(bucket)) object["bucketName"] = std::string(bucket);
    } else if (service != "route53" && service != "monitoring") {
        if (auto carried = path_identifier(service, request.path)) {
            if (acceptable_identifier(carried->second)) {
                object[std::string(carried->first)] = carried->second;
            }
        }
        // Read with the protocol of the endpoint that serves the request, never by guessing.
        const auto decoded = models::request::parameters_of(request);
        const auto* body = decoded->json();
        for (auto name : allowlist) {
            std::optional<std::string> value;
            if (body && body->is_object()) {
                auto member = body->find(name);
                if (member != body->end() && member->is_string()) {
                    value = member->get<std::string>();
                }
            }
            if (!value) value = decoded->pairs().get(name);
            if (value && acceptable_identifier(*value)) object[std::string(name)] = *value;
        }
    }
    for (const auto& [name, value] : object.items()) {
        if (name == "Engine") continue;
        out.resources.push_back({service + ":" + name, value.get<std::string>()});
    }
    return out;
}

nlohmann::json batch_outcomes(const AwsResponse& response) {
    // Only a reply that can hold a count is read, and only within the bound.
    const auto text = response.body.view();
    if (text.size() > response_parse_limit) return nullptr;
    if (text.find("\"FailedEntryCount\"") == std::string_view::npos &&
        text.find("\"failedEntryCount\"") == std::string_view::npos &&
        text.find("\"Failed\"") == std::string_view::npos) {
        return nullptr;
    }
    const auto body = json_body(response.body);
    if (!body.is_object()) return nullptr;

    std::optional<std::uint64_t> failed = count_member(body, "FailedEntryCount");
    if (!body.contains("FailedEntryCount")) failed = count_member(body, "failedEntryCount");
    auto failed_list = body.find("Failed");
    if (!failed && failed_list != body.end() && failed_list->is_array()) {
        failed = failed_list->size();
    }
    if (!failed) return nullptr;

    constexpr std::size_t cap = 1000;
    auto entries = nlohmann::json::array();
    auto listed = body.find("Entries");
    if (listed == body.end()) listed = body.find("FailedEntries");
    if (listed != body.end() && listed->is_array()) {
        for (std::size_t i = 0; i < std::min(listed->size(), cap); ++i) {
            const auto& element = (*listed)[i];
            const bool error = element.is_object() &&
                               (element.contains("ErrorCode") || element.contains("errorCode"));
            entries.push_back({{"index", i}, {"outcome", error ? "failure" : "success"}});
        }
    }
    for (auto [name, outcome] : {std::pair{"Successful", "success"}, {"Failed", "failure"}}) {
        auto list = body.find(name);
        if (list == body.end() || !list->is_array()) continue;
        for (std::size_t i = 0; i < std::min(list->size(), cap); ++i) {
            entries.push_back({{"index", i}, {"outcome", outcome}});
        }
    }
    return {{"entries", std::move(entries)},
            {"failedEntries", *failed},
            {"partialFailure", *failed != 0}};
}

}  // namespace quoravin::services::observability::registry
