// The named operations of the Lambda endpoint: code and configuration updates, deletion,
// versions, aliases, the resource policy and tags.
#include "models/iam/acting.hpp"
#include "routes/lambda/decode.hpp"
#include "routes/lambda/encode.hpp"
#include "routes/lambda/lambda_endpoint.hpp"
#include "services/invocation/objects.hpp"
#include "services/lambda/aliases.hpp"
#include "services/lambda/catalog.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/lambda.hpp"
#include "services/lambda/policy.hpp"

namespace quoravin::routes::lambda {

using nlohmann::json;

// The size is checked before parsing, so an oversized body costs no JSON work, and access is
// checked before the service is called, so a denied update changes nothing.
AwsResponse LambdaEndpoint::update_code(const AwsRequest& request, const Path& path) const {
    check_body_size(request, "UpdateFunctionCode");
    auto body = decode::JsonBody::parse(request.body.view());
    // Declared outside the `if` because `objects` may point into it: it has to live until
    // `decode::updated_code` has finished reading.
    std::optional<CheckedReader> checked;
    const services::invocation::ObjectReader* objects = objects_.get();
    constexpr const auto& reading =
        models::iam::acting::site("lambda", "UpdateFunctionCode", "s3:GetObject");
    // The checking reader wraps the plain one when both a reader and an access check are
    // configured. With a reader alone, the plain one is used; with no reader, a null pointer goes
    // to the decoder.
    if (objects && code_access_) {
        objects = &checked.emplace(*objects, *code_access_, reading, request);
    }
    auto code = decode::updated_code(body, objects);
    check_image_access(request, "UpdateFunctionCode", code);
    auto function = reference(path.at("FunctionName"), std::nullopt);
    const bool publish = body.flag("Publish");
    auto updated = service_->functions().update_code(request.region, function, code, publish);
    // The version in the returned record decides the form of the ARN: unqualified for "$LATEST",
    // otherwise with the version appended.
    return reply_.success(200, request.request_id, encode::configuration(updated));
}

// The body is decoded into a complete change before the service is called, so a body that fails to
// decode leaves the function untouched.
AwsResponse LambdaEndpoint::update_configuration(const AwsRequest& request,
                                                 const Path& path) const {
    auto body = decode::JsonBody::parse(request.body.view());
    auto change = decode::configuration_change(body);
    auto updated = service_->functions().update_configuration(
        request.region, reference(path.at("FunctionName"), std::nullopt), change);
    return reply_.success(200, request.request_id, encode::configuration(updated));
}

// The "Qualifier" of the query becomes part of the reference, so the service learns whether the
// call named the function alone or one qualifier of it. The 204 reply has no document, hence the
// null.
AwsResponse LambdaEndpoint::remove(const AwsRequest& request, const Path& path) const {
    service_->functions().delete_function(
        request.region, reference(path.at("FunctionName"), request.query_value("Qualifier")));
    return reply_.success(204, request.request_id, nullptr);
}

AwsResponse LambdaEndpoint::publish_version(const AwsRequest& request, const Path& path) const {
    auto body = decode::JsonBody::parse(request.body.view());
    // An absent description becomes the empty string, so the service cannot tell the two apart.
    auto description = body.text("Description").value_or("");
    auto published = service_->functions().publish_version(
        request.region, reference(path.at("FunctionName"), std::nullopt), description);
    // For a published version "3" the encoder appends ":3" to the function's ARN.
    return reply_.success(201, request.request_id, encode::configuration(published));
}

// Everything needed is in the path and query, so the body is never read. The qualifier matters: it
// goes into the reference whose policy loses the statement, as it does when `add_permission` puts
// one in.
AwsResponse LambdaEndpoint::remove_permission(const AwsRequest& request, const Path& path) const {
    service_->policy().remove_permission(
        request.region, reference(path.at("FunctionName"), request.query_value("Qualifier")),
        std::string(path.at("StatementId")));
    return reply_.success(204, request.request_id, nullptr);
}

// The alias comes from its own path segment, not from a qualifier, so the reference is built
// without one.
AwsResponse LambdaEndpoint::delete_alias(const AwsRequest& request, const Path& path) const {
    service_->aliases().delete_alias(request.region,
                                     reference(path.at("FunctionName"), std::nullopt),
                                     std::string(path.at("Name")));
    return reply_.success(204, request.request_id, nullptr);
}

namespace {

// "$LATEST" or a version number.
bool version_key(std::string_view key) {
    // At most 19 digits pass, which keeps the number below 10^19 and so within an unsigned 64-bit
    // integer; a key of 20 digits is turned down even if its value would fit.
    return key == "$LATEST" || (key.size() < 20 && services::lambda::catalog::all_digits(key));
}

}  // namespace

AwsResponse LambdaEndpoint::list_versions(const AwsRequest& request, const Path& path) const {
    auto function = reference(path.at("FunctionName"), std::nullopt);
    // The function's name is part of the listing's name, for example "versions/f". The same string
    // must go to `decode::page` and `decode::marker`, since one reads what the other wrote.
    const auto listing = "versions/" + function.name;
    // `version_key` describes the keys this listing accepts. The markers written below carry a
    // version, so a change to the form of versions has to be made in both places.
    const auto page = decode::page(request, listing, version_key);
    // With a page size of 50 this asks for 51: if 51 come, 50 are shown and the marker is made
    // from the 50th, so the next page starts after it.
    const auto versions =
        service_->functions().versions(request.region, function, page.after, page.size + 1);
    // `version_configuration` qualifies the ARN of each item, so even the latest version is listed
    // with ":$LATEST".
    return reply_.success(200, request.request_id,
                          encode::listed(versions, page.size, "Versions",
                                         encode::version_configuration, [&](const auto& version) {
                                             return decode::marker(listing, version.version);
                                         }));
}

AwsResponse LambdaEndpoint::list_aliases(const AwsRequest& request, const Path& path) const {
    auto function = reference(path.at("FunctionName"), std::nullopt);
    const auto listing = "aliases/" + function.name;
    const auto page = decode::page(request, listing);
    // The marker holds the listing and an alias name but not the "FunctionVersion" filter, so a
    // caller paging through a filtered list has to send the filter again with each request.
    const auto aliases =
        service_->aliases().list(request.region, function, request.query_value("FunctionVersion"),
                                 page.after, page.size + 1);
    return reply_.success(
        200, request.request_id,
        encode::listed(aliases, page.size, "Aliases", encode::alias,
                       [&](const auto& alias) { return decode::marker(listing, alias.name); }));
}

// The alias name and its version are read with `required`, the description with a default of the
// empty string. All are taken from the body before the function's name in the path is parsed.
AwsResponse LambdaEndpoint::create_alias(const AwsRequest& request, const Path& path) const {
    auto body = decode::JsonBody::parse(request.body.view());
    auto alias_name = body.required("Name");
    auto version = body.required("FunctionVersion");
    auto description = body.text("Description").value_or("");
    auto created = service_->aliases().create_alias(
        request.region, reference(path.at("FunctionName"), std::nullopt), alias_name, version,
        description);
    return reply_.success(201, request.request_id, encode::alias(created));
}

AwsResponse LambdaEndpoint::get_alias(const AwsRequest& request, const Path& path) const {
    auto found = service_->aliases().alias(
        request.region, reference(path.at("FunctionName"), std::nullopt), path.at("Name"));
    return reply_.success(200, request.request_id, encode::alias(found));
}

AwsResponse LambdaEndpoint::get_policy(const AwsRequest& request, const Path& path) const {
    auto function = reference(path.at("FunctionName"), request.query_value("Qualifier"));
    auto policy = service_->policy().document(request.region, function);
    // The revision id comes from the function the reference resolves to, not from the policy
    // document, so a second lookup is needed.
    auto resolved = service_->resolve(request.region, function);
    return reply_.success(
        200, request.request_id,
        json{{"Policy", std::move(policy)}, {"RevisionId", resolved->revision_id}});
}

AwsResponse LambdaEndpoint::add_permission(const AwsRequest& request, const Path& path) const {
    auto body = decode::JsonBody::parse(request.body.view());
    // Decoded ahead of the function reference, so when both are wrong the body's error is the one
    // reported.
    auto permission = decode::permission(body);
    auto function = reference(path.at("FunctionName"), request.query_value("Qualifier"));
    auto statement = service_->policy().add_permission(request.region, function, permission);
    // The statement is sent as a string that itself holds JSON, not as a nested object; clients
    // parse it a second time.
    return reply_.success(201, request.request_id,
                          json{{"Statement", protocol::reply::json_text(statement)}});
}

namespace {

// The function the tags path names, its qualifier dropped.
std::string tagged(std::string_view arn) { return reference(arn, std::nullopt).name; }

}  // namespace

AwsResponse LambdaEndpoint::list_tags(const AwsRequest& request, const Path& path) const {
    // Tags are kept per function, not per version: an ARN with a qualifier reads the same tags as
    // one without.
    const auto name = tagged(path.at("ARN"));
    return reply_.success(200, request.request_id,
                          json{{"Tags", service_->functions().tags(request.region, name)}});
}

AwsResponse LambdaEndpoint::tag(const AwsRequest& request, const Path& path) const {
    const auto name = tagged(path.at("ARN"));
    auto body = decode::JsonBody::parse(request.body.view());
    // A body without "Tags" counts as an empty map, so the service is still called, with nothing
    // to set.
    service_->functions().tag(request.region, name,
                              body.strings("Tags").value_or(std::map<std::string, std::string>{}));
    return reply_.success(204, request.request_id, nullptr);
}

AwsResponse LambdaEndpoint::untag(const AwsRequest& request, const Path& path) const {
    const auto name = tagged(path.at("ARN"));
    std::vector<std::string> keys;
    // The key repeats in the query, once per tag: "tagKeys=a&tagKeys=b" gives {"a", "b"}. Hence
    // the loop over all pairs instead of a lookup of one value. Without any such pair the list is
    // empty.
    for (const auto& [key, value] : request.query) {
        if (key == "tagKeys") keys.push_back(value);
    }
    service_->functions().untag(request.region, name, keys);
    return reply_.success(204, request.request_id, nullptr);
}

AwsResponse LambdaEndpoint::tags_of_another_method(const AwsRequest& request,
                                                   const Path& path) const {
    // Called for its exception alone: a malformed ARN is answered with the validation error, and
    // just a well-formed one gets the 404 below.
    tagged(path.at("ARN"));
    throw unknown(request);
}

}  // namespace quoravin::routes::lambda
