/*
 * Splits `x-amz-target` at its first dot into an API prefix and an operation name, then hands the
 * parsed body either to the Streams link or to the chain of DynamoDB links. The links are tried in
 * the order the constructor adds them, and the first to return an answer ends the search. Refusals
 * travel as thrown AwsError values, which `respond` turns into replies with the same encoder as
 * successes. The links share one service pointer, which may be null.
 */
#include "routes/dynamodb/dynamodb_endpoint.hpp"

#include <string>
#include <utility>

#include "routes/dynamodb/batches.hpp"
#include "routes/dynamodb/exports.hpp"
#include "routes/dynamodb/global_tables.hpp"
#include "routes/dynamodb/items.hpp"
#include "routes/dynamodb/operations.hpp"
#include "routes/dynamodb/tables.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/policies/policies.hpp"
#include "services/dynamodb/table_settings/settings.hpp"

namespace quoravin::routes::dynamodb {

namespace {

// Compared whole and case-sensitively with the text before the dot, so neither constant carries
// the dot itself.
constexpr std::string_view dynamodb_prefix = "DynamoDB_20120810";
constexpr std::string_view streams_prefix = "DynamoDBStreams_20120810";

AwsError unknown_operation() { return AwsError("UnknownOperationException", "", 400); }

}  // namespace

// A 501 for an operation that is known but can't be served, as opposed to the 400 for a name that
// is not known.
AwsError not_implemented(std::string_view operation) {
    return AwsError("NotImplemented",
                    "DynamoDB " + std::string(operation) + " is not implemented yet", 501);
}

ServiceHandle::ServiceHandle(std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
    : service_(std::move(service)) {}

// Links call this after decoding their input, so a malformed request gets its 400 even when there
// is no service to run it.
services::dynamodb::DynamoDbComponents& ServiceHandle::service(std::string_view operation) const {
    if (!service_) throw not_implemented(operation);
    return *service_;
}

// The first prefix applies to any code without an entry of its own; the three codes below replace
// it.
protocol::reply::JsonReply DynamoDbEndpoint::reply() {
    return protocol::reply::JsonReply(
        "application/x-amz-json-1.0",
        protocol::reply::ErrorTypes("com.amazonaws.dynamodb.v20120810#")
            .with("ValidationException", "com.amazon.coral.validate#")
            .with("SerializationException", "com.amazon.coral.service#")
            .with("UnknownOperationException", "com.amazon.coral.service#"));
}

DynamoDbEndpoint::DynamoDbEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service,
                                   std::optional<ObjectAccess> objects)
    : service_(service), objects_(std::move(objects)), reply_(reply()), streams_(service) {
    chain_.push_back(std::make_unique<tables::TablesEndpoint>(service));
    chain_.push_back(std::make_unique<global_tables::GlobalTablesEndpoint>(service));
    // Stays empty when no `objects` were given, and the export link receives it in that state.
    exports::CallerAccess access;
    if (objects_) {
        // Captures `this` and reads `objects_` at call time, so the endpoint must neither move nor
        // die before its export link.
        access = [this](const AwsRequest& request, const models::iam::acting::Site& site,
                        std::string_view resource) {
            return objects_->site_allowed(request, *this, site, resource);
        };
    }
    chain_.push_back(std::make_unique<exports::ExportsEndpoint>(service, std::move(access)));
    chain_.push_back(std::make_unique<items::ItemsEndpoint>(service));
    chain_.push_back(std::make_unique<batches::BatchesEndpoint>(service));
}

models::authorization::ResourceAuthorization DynamoDbEndpoint::authorization(
    const AwsRequest& request, std::string_view, std::string_view resource) const {
    models::authorization::ResourceAuthorization out;
    if (!service_) return out;
    if (auto policy = service_->settings().decision_policy(request.region, resource)) {
        // Cuts an index or stream ARN back to its table: for "...:table/Music/index/ByYear" the
        // search starts after the 7 characters of ":table/", stops at the slash after "Music" and
        // keeps "...:table/Music". A plain table ARN has no further slash and is kept whole.
        const auto table_end = resource.find('/', resource.find(":table/") + 7);
        out.policies.push_back({std::string(resource.substr(0, table_end)), policy->document});
    }
    return out;
}

AwsResponse DynamoDbEndpoint::respond(AwsRequest request) const {
    // Both lambdas borrow `request`, and the error one still needs its `request_id`, so the first
    // must not move from it.
    return models::endpoint::guarded_answer(
        "DynamoDB request",
        [&] {
            const auto target = request.header("x-amz-target").value_or("");
            const auto dot = target.find('.');
            const std::string_view prefix = std::string_view(target).substr(0, dot);
            // Without a dot, `dot + 1` would wrap to 0 and make the whole target the operation,
            // hence the explicit empty name.
            const std::string_view operation =
                dot == std::string::npos ? std::string_view() : std::string_view(target).substr(dot + 1);
            if (prefix == streams_prefix) {
                auto input = decode::DynamoInput::parse(request.body.view());
                return reply_.success(request.request_id, streams_.route(operation, request, input));
            }
            if (prefix == dynamodb_prefix) {
                // Parsing comes before the operation lookup, so a malformed body is reported even
                // for an unknown operation, while a foreign prefix never gets this far.
                auto input = decode::DynamoInput::parse(request.body.view());
                return reply_.success(request.request_id, route(operation, request, input));
            }
            throw unknown_operation();
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

nlohmann::json DynamoDbEndpoint::route(std::string_view operation, const AwsRequest& request,
                                       const decode::DynamoInput& input) const {
    for (const auto& link : chain_) {
        // An empty result means the link does not handle this operation; a link that handles it
        // but refuses the input throws instead.
        if (auto answer = link->route(operation, request, input)) return std::move(*answer);
    }
    if (operations::in_dynamodb_api(operation)) throw not_implemented(operation);
    throw unknown_operation();
}

}  // namespace quoravin::routes::dynamodb
