#include "routes/lambda/lambda_endpoint.hpp"

#include "models/ecr/reference.hpp"
#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "routes/lambda/decode.hpp"
#include "routes/lambda/encode.hpp"
#include "routes/lambda/invoke.hpp"
#include "models/iam/acting.hpp"
#include "services/invocation/objects.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/invocations.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin::routes::lambda {

using nlohmann::json;

namespace {

constexpr std::string_view functions_api = "2015-03-31";
constexpr std::string_view tags_api = "2017-03-31";

}  // namespace

std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) {
            result.push_back(models::utf8::make_valid(
                models::query::percent_decode(path.substr(start, slash - start), false)));
        }
        start = slash + 1;
    }
    return result;
}

AwsError unknown(const AwsRequest& request) {
    return AwsError("UnknownOperationException",
                    "Unknown operation " + request.method + " " + request.path, 404);
}

models::lambda::FunctionRef reference(std::string_view name,
                                      const std::optional<std::string>& qualifier) {
    auto parsed = models::lambda::FunctionRef::parse(name, qualifier);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        throw services::lambda::errors::validation(std::move(*error));
    }
    return std::get<models::lambda::FunctionRef>(std::move(parsed));
}

LambdaEndpoint::LambdaEndpoint(std::shared_ptr<services::lambda::Lambda> service)
    : service_(std::move(service)) {}

LambdaEndpoint& LambdaEndpoint::with_objects(
    std::shared_ptr<const services::invocation::ObjectReader> objects) {
    objects_ = std::move(objects);
    return *this;
}

LambdaEndpoint& LambdaEndpoint::with_code_access(ObjectAccess access) {
    code_access_ = std::move(access);
    return *this;
}

LambdaEndpoint& LambdaEndpoint::with_local_registry(models::ecr::AccountRegistry registry) {
    registry_ = std::move(registry);
    return *this;
}

AwsResponse LambdaEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Lambda request", [&] { return route(segments(request.path), request); },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

AwsResponse LambdaEndpoint::route(const std::vector<std::string>& s,
                                  const AwsRequest& request) const {
    if (s.size() < 2 || (s[0] != functions_api && s[0] != tags_api)) throw unknown(request);
    const auto& method = request.method;
    const auto n = s.size();
    if (s[0] == functions_api && s[1] == "functions") {
        if (method == "POST" && n == 2) return create_function(request);
        if (method == "GET" && n == 2) return list(request);
        if (method == "GET" && n == 3) return get(request, s[2]);
        if (method == "GET" && n == 4 && s[3] == "configuration") {
            return configuration(request, s[2]);
        }
        if (method == "POST" && n == 4 && s[3] == "invocations") {
            return invoke::handle(service_->invocations(), request,
                                  reference(s[2], request.query_value("Qualifier")));
        }
        if (method == "PUT" && n == 4 && s[3] == "code") return update_code(request, s[2]);
        if (method == "PUT" && n == 4 && s[3] == "configuration") {
            return update_configuration(request, s[2]);
        }
        if (method == "DELETE" && n == 3) return remove(request, s[2]);
        if (n >= 4 && (s[3] == "versions" || s[3] == "aliases" || s[3] == "policy")) {
            return route_versions(request, s[2], {s.begin() + 3, s.end()});
        }
    }
    if (s[0] == functions_api && s[1] == "event-source-mappings") {
        return route_mappings(request, {s.begin() + 2, s.end()});
    }
    if (s[0] == tags_api && s[1] == "tags" && n == 3) return route_tags(request, s[2]);
    throw unknown(request);
}

void LambdaEndpoint::check_body_size(const AwsRequest& request, std::string_view operation) {
    if (request.body.size() > max_create_body) {
        throw AwsError("RequestEntityTooLargeException",
                       "Request must be smaller than " + std::to_string(max_create_body) +
                           " bytes for the " + std::string(operation) + " operation",
                       413);
    }
}

void LambdaEndpoint::check_image_access(const AwsRequest& request, std::string_view operation,
                                        const models::lambda::FunctionCode& code) const {
    const auto* image = std::get_if<models::lambda::ImageCode>(&code);
    if (!image || !code_access_) return;
    const auto ecr = registry_.reference(image->image_uri);
    if (!ecr) return;
    const auto repository = ecr->repository_arn();
    // Decided as ECR decides her own reads of the repository: its policy joins.
    for (const std::string_view action : {"ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"}) {
        const auto& site = models::iam::acting::row("lambda", operation, action);
        if (code_access_->acting_allowed(request, site, repository)) continue;
        throw AwsError("AccessDeniedException", not_authorized_text(request, action, repository),
                       403);
    }
}

AwsResponse LambdaEndpoint::create_function(const AwsRequest& request) const {
    check_body_size(request, "CreateFunction");
    auto body = decode::JsonBody::parse(request.body.view());
    std::optional<CheckedReader> checked;
    const services::invocation::ObjectReader* objects = objects_.get();
    constexpr const auto& reading =
        models::iam::acting::site("lambda", "CreateFunction", "s3:GetObject");
    if (objects && code_access_) {
        objects = &checked.emplace(*objects, *code_access_, reading, request);
    }
    auto function = decode::new_function(body, objects);
    check_image_access(request, "CreateFunction", function.code);
    function.function_name = reference(function.function_name, std::nullopt).name;
    auto created = service_->functions().create_function(request.region, std::move(function));
    return reply_.success(201, request.request_id, encode::configuration(created));
}

AwsResponse LambdaEndpoint::list(const AwsRequest& request) const {
    const auto page = decode::page(request, "functions");
    // One more than the page tells whether a next page follows.
    const auto records = service_->functions().list(request.region, page.after, page.size + 1);
    return reply_.success(
        200, request.request_id,
        encode::listed(
            records, page.size, "Functions",
            [](const auto& record) { return encode::configuration(record->latest); },
            [](const auto& record) { return decode::marker("functions", record->latest.name); }));
}

AwsResponse LambdaEndpoint::get(const AwsRequest& request, std::string_view name) const {
    auto [function, tags] = service_->functions().function(
        request.region, reference(name, request.query_value("Qualifier")));
    json code;
    if (const auto* image = std::get_if<models::lambda::ImagePackage>(&function->code)) {
        code = json{{"RepositoryType", "ECR"},
                    {"ImageUri", image->image_uri},
                    {"ResolvedImageUri", image->resolved_image_uri}};
    } else {
        code = json{{"RepositoryType", "S3"}};
    }
    json document{{"Configuration", encode::configuration(*function)}, {"Code", std::move(code)}};
    if (!tags->empty()) document["Tags"] = *tags;
    return reply_.success(200, request.request_id, document);
}

AwsResponse LambdaEndpoint::configuration(const AwsRequest& request, std::string_view name) const {
    auto function =
        service_->resolve(request.region, reference(name, request.query_value("Qualifier")));
    return reply_.success(200, request.request_id, encode::configuration(*function));
}

}  // namespace quoravin::routes::lambda
