/*
 * Takes a request from its raw path to its reply. `respond` splits the path, matches it against
 * the rule tables, finds the member function for the matched name and calls it; an `AwsError`
 * thrown on the way becomes the error reply. The `with_` methods supply optional collaborators
 * that the code-handling operations consult, while operations on an existing function turn its
 * name into a reference through `reference`.
 */
#include "routes/lambda/lambda_endpoint.hpp"

#include "models/ecr/reference.hpp"
#include "models/iam/acting.hpp"
#include "models/internal_headers.hpp"
#include "models/operation_table.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "routes/lambda/decode.hpp"
#include "routes/lambda/encode.hpp"
#include "routes/lambda/invoke.hpp"
#include "routes/lambda/operations.hpp"
#include "routes/lambda/paths.hpp"
#include "services/invocation/objects.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/invocations.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin::routes::lambda {

using nlohmann::json;

namespace {

namespace registry = services::observability::registry::paths;

}  // namespace

// Splits first and decodes each piece afterwards, so an encoded slash stays inside its segment:
// "/a%2Fb//c" gives "a/b" and "c". Empty pieces are dropped, so doubled and trailing slashes make
// no difference to the match.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // `start` may equal the size after a trailing slash; that round finds an empty piece and moves
    // `start` past the end, which stops the loop. An empty path takes the same way and gives no
    // segments.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) {
            // Percent-decoding can produce any byte sequence, so the result is made valid UTF-8
            // before names from the path can reach JSON text.
            result.push_back(models::utf8::make_valid(
                models::query::percent_decode(path.substr(start, slash - start), false)));
        }
        start = slash + 1;
    }
    return result;
}

// Returns the error rather than throwing it, so the throw stays visible at the caller. `respond`
// and `tags_of_another_method` share it and therefore answer alike.
AwsError unknown(const AwsRequest& request) {
    return AwsError("UnknownOperationException",
                    "Unknown operation " + request.method + " " + request.path, 404);
}

// The parser returns either a reference or an error text. The text is thrown as a validation
// error, so callers can use the result without checking it.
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

// Returns the endpoint itself, so the setters can be chained. Without a reader, the decoders of
// function code receive a null pointer.
LambdaEndpoint& LambdaEndpoint::with_objects(
    std::shared_ptr<const services::invocation::ObjectReader> objects) {
    objects_ = std::move(objects);
    return *this;
}

// One access check serves two purposes: it wraps the object reader for zip code, and it decides on
// repositories in `check_image_access`. Without it neither check takes place.
LambdaEndpoint& LambdaEndpoint::with_code_access(ObjectAccess access) {
    code_access_ = std::move(access);
    return *this;
}

// Determines which image URIs `check_image_access` resolves to a repository.
LambdaEndpoint& LambdaEndpoint::with_local_registry(models::ecr::AccountRegistry registry) {
    registry_ = std::move(registry);
    return *this;
}

AwsResponse LambdaEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "Lambda request",
        [&] {
            // Kept as a local because both ends of the range below must come from one vector; it
            // also stays alive until the handler has returned.
            const auto decoded = segments(request.path);
            const registry::Segments path(decoded.begin(), decoded.end());
            auto found = registry::match(paths::rules, request.method, path);
            // The second table is tried just when the first has no match, so a path that fits both
            // belongs to `paths::rules`.
            if (!found) found = registry::match(paths::beside_rules, request.method, path);
            if (!found) throw unknown(request);
            // The match does two jobs: its name selects the handler, and the match itself is the
            // `Path` from which the handler takes its parameters.
            return (this->*handler(found->name()))(request, *found);
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

// Maps an operation's name to its member function through a table built at compile time. The name
// must come from one of the two rule tables, since the result of the search is used without a
// test.
LambdaEndpoint::Handler LambdaEndpoint::handler(std::string_view operation) {
    using Operation = models::operation_table::Operation<Handler>;
    // clang-format off
    static constexpr auto handlers = models::operation_table::table<Operation>({
        {"ListFunctions", true, &LambdaEndpoint::list},
        {"CreateFunction", false, &LambdaEndpoint::create_function},
        {"GetFunction", true, &LambdaEndpoint::get},
        {"GetFunctionConfiguration", true, &LambdaEndpoint::configuration},
        {"UpdateFunctionConfiguration", false, &LambdaEndpoint::update_configuration},
        {"UpdateFunctionCode", false, &LambdaEndpoint::update_code},
        {"DeleteFunction", false, &LambdaEndpoint::remove},
        {"Invoke", false, &LambdaEndpoint::invoke_function},
        {"ListVersionsByFunction", true, &LambdaEndpoint::list_versions},
        {"PublishVersion", false, &LambdaEndpoint::publish_version},
        {"ListAliases", true, &LambdaEndpoint::list_aliases},
        {"CreateAlias", false, &LambdaEndpoint::create_alias},
        {"GetAlias", true, &LambdaEndpoint::get_alias},
        {"DeleteAlias", false, &LambdaEndpoint::delete_alias},
        {"GetPolicy", true, &LambdaEndpoint::get_policy},
        {"AddPermission", false, &LambdaEndpoint::add_permission},
        {"RemovePermission", false, &LambdaEndpoint::remove_permission},
        {"CreateEventSourceMapping", false, &LambdaEndpoint::create_mapping},
        {"ListEventSourceMappings", true, &LambdaEndpoint::list_mappings},
        {"GetEventSourceMapping", true, &LambdaEndpoint::get_mapping},
        {"UpdateEventSourceMapping", false, &LambdaEndpoint::update_mapping},
        {"DeleteEventSourceMapping", false, &LambdaEndpoint::delete_mapping},
        {"ListTags", true, &LambdaEndpoint::list_tags},
        {"TagResource", false, &LambdaEndpoint::tag},
        {"UntagResource", false, &LambdaEndpoint::untag},
        {"TagsOfAnotherMethod", true, &LambdaEndpoint::tags_of_another_method},
    });
    // clang-format on
    // Every rule names a handler and every listed operation has one: no path goes around the
    // table.
    static_assert(models::operation_table::names_each(handlers, paths::rules) &&
                  models::operation_table::names_each(handlers, paths::beside_rules));
    // The one extra entry is "TagsOfAnotherMethod", which is a route but not an operation of the
    // API. A new operation has to be added to both the table and `operations::names`, or the build
    // stops here.
    static_assert(handlers.size() == operations::names.size() + 1);
    return handlers.find(operation)->handler;
}

// The bound itself is allowed; one byte more is refused. `operation` affects just the text of the
// error, so creation and code update share one limit.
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
    // Zip code has no image to check, and without an access check there is nobody to ask.
    if (!image || !code_access_) return;
    const auto ecr = registry_.reference(image->image_uri);
    // A URI that the configured registry does not recognise has no repository ARN to decide on, so
    // it passes without a decision.
    if (!ecr) return;
    const auto repository = ecr->repository_arn();
    // Decided as ECR decides her own reads of the repository: its policy joins.
    for (const std::string_view action : {"ecr:BatchGetImage", "ecr:GetDownloadUrlForLayer"}) {
        // The row is looked up at run time because the action changes with the loop. Both actions
        // must be allowed; the first one denied ends the call and is named in the error.
        const auto& site = models::iam::acting::row("lambda", operation, action);
        if (code_access_->acting_allowed(request, site, repository)) continue;
        throw AwsError("AccessDeniedException", not_authorized_text(request, action, repository),
                       403);
    }
}

// The function's name comes from the body, so the path parameter goes unused. Size, decoding,
// image access and name are settled in that order before the service creates anything.
AwsResponse LambdaEndpoint::create_function(const AwsRequest& request, const Path&) const {
    check_body_size(request, "CreateFunction");
    auto body = decode::JsonBody::parse(request.body.view());
    // An optional, because the checking reader is built just when both of its parts are
    // configured. It must outlive `decode::new_function`, which reads through the pointer.
    std::optional<CheckedReader> checked;
    const services::invocation::ObjectReader* objects = objects_.get();
    constexpr const auto& reading =
        models::iam::acting::site("lambda", "CreateFunction", "s3:GetObject");
    if (objects && code_access_) {
        objects = &checked.emplace(*objects, *code_access_, reading, request);
    }
    auto function = decode::new_function(body, objects);
    check_image_access(request, "CreateFunction", function.code);
    // Reduces whatever form of name the body used, an ARN for instance, to the bare function name,
    // and refuses a malformed one before anything is stored.
    function.function_name = reference(function.function_name, std::nullopt).name;
    auto created = service_->functions().create_function(request.region, std::move(function));
    return reply_.success(201, request.request_id, encode::configuration(created));
}

AwsResponse LambdaEndpoint::list(const AwsRequest& request, const Path&) const {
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

// Unlike `configuration`, this needs the tags as well, so it asks for both in one call instead of
// using `resolve`.
AwsResponse LambdaEndpoint::get(const AwsRequest& request, const Path& path) const {
    auto [function, tags] = service_->functions().function(
        request.region, reference(path.at("FunctionName"), request.query_value("Qualifier")));
    json code;
    if (const auto* image = std::get_if<models::lambda::ImagePackage>(&function->code)) {
        code = json{{"RepositoryType", "ECR"},
                    {"ImageUri", image->image_uri},
                    {"ResolvedImageUri", image->resolved_image_uri}};
    } else {
        code = json{{"RepositoryType", "S3"}};
    }
    json document{{"Configuration", encode::configuration(*function)}, {"Code", std::move(code)}};
    // A function without tags gets no "Tags" member at all, rather than an empty object.
    if (!tags->empty()) document["Tags"] = *tags;
    return reply_.success(200, request.request_id, document);
}

AwsResponse LambdaEndpoint::configuration(const AwsRequest& request, const Path& path) const {
    auto function = service_->resolve(
        request.region, reference(path.at("FunctionName"), request.query_value("Qualifier")));
    return reply_.success(200, request.request_id, encode::configuration(*function));
}

AwsResponse LambdaEndpoint::invoke_function(const AwsRequest& request, const Path& path) const {
    // The reference is built before `invoke::handle` starts, so a malformed function name is
    // reported ahead of a bad header or an oversized body.
    return invoke::handle(service_->invocations(), request,
                          reference(path.at("FunctionName"), request.query_value("Qualifier")));
}

}  // namespace quoravin::routes::lambda
