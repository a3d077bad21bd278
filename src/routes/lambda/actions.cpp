#include "routes/lambda/actions.hpp"

#include <array>

#include "models/lambda/function.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::routes::lambda::actions {

using routes::actions::same;
using routes::actions::target;

namespace {

bool named_in(std::string_view operation, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        if (name == operation) return true;
    }
    return false;
}

}  // namespace

std::string path_identifier(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    for (int skip = 0; skip < 2; ++skip) {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) return "";
        path.remove_prefix(slash + 1);
    }
    const auto slash = path.find('/');
    if (slash != std::string_view::npos) path = path.substr(0, slash);
    return models::utf8::make_valid(models::query::percent_decode(path, false));
}

std::string function(const Scope& scope, std::string_view identifier,
                     const std::optional<std::string>& qualifier) {
    auto parsed = models::lambda::FunctionRef::parse(identifier, qualifier);
    if (const auto* reference = std::get_if<models::lambda::FunctionRef>(&parsed)) {
        std::string resource = "function:" + reference->name;
        if (reference->qualifier) resource += ":" + *reference->qualifier;
        return scope.arn("lambda", resource);
    }
    return scope.arn("lambda", "function:" + std::string(identifier));
}

Targets with_role(std::string_view operation, std::string resource, const Input& input) {
    Targets result = same("lambda", operation, std::move(resource));
    if (auto role = input.text("Role")) {
        result.push_back(
            models::iam::acting::pass_role("lambda", operation, std::move(*role)));
    }
    return result;
}

std::optional<Targets> targets(std::string_view operation, const Scope& scope, const Input& input,
                               const AwsRequest& request) {
    const auto identifier = path_identifier(request.path);
    if (operation == "Invoke") {
        return Targets{target("lambda:InvokeFunction",
                              function(scope, identifier, request.query_value("Qualifier")))};
    }
    if (named_in(operation, {"GetFunction", "GetFunctionConfiguration", "DeleteFunction",
                             "UpdateFunctionCode", "PublishVersion", "ListVersionsByFunction",
                             "CreateAlias", "GetAlias", "DeleteAlias", "ListAliases", "GetPolicy",
                             "AddPermission", "RemovePermission"})) {
        return same("lambda", operation,
                    function(scope, identifier, request.query_value("Qualifier")));
    }
    if (named_in(operation, {"ListTags", "TagResource", "UntagResource"})) {
        return same("lambda", operation, function(scope, identifier, std::nullopt));
    }
    if (operation == "CreateFunction") {
        return with_role(operation, function(scope, input.required("FunctionName"), std::nullopt),
                         input);
    }
    if (operation == "UpdateFunctionConfiguration") {
        return with_role(operation, function(scope, identifier, std::nullopt), input);
    }
    if (named_in(operation, {"GetEventSourceMapping", "UpdateEventSourceMapping",
                             "DeleteEventSourceMapping"})) {
        return same("lambda", operation, scope.arn("lambda", "event-source-mapping:" + identifier));
    }
    if (named_in(operation,
                 {"ListFunctions", "ListEventSourceMappings", "CreateEventSourceMapping"})) {
        return same("lambda", operation, "*");
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::lambda::actions
