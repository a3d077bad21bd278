/*
 * Names the API Gateway operation a request stands for from its method and path alone, and finds
 * the resource identifier in the path. The name is a verb chosen by the method joined to a noun
 * chosen by the first table pattern that fits, with tag paths handled apart. A step that
 * recognises nothing returns an empty optional, which is passed on to the caller. No state is kept
 * between calls.
 */
#include "main/pending_paths.hpp"

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::pending_paths {

namespace {

namespace paths = services::observability::registry::paths;

// API Gateway paths and the noun of their operation: for GET, then for the other methods.
struct Noun {
    std::string_view pattern;
    std::string_view get;
    std::string_view other;
};

// Only the collection paths need two nouns, since GET lists many while other methods act on one:
// GET on "restapis" gives GetRestApis, POST gives CreateRestApi. Paths of a single item repeat the
// same noun.
constexpr Noun api_nouns[] = {
    {"restapis", "RestApis", "RestApi"},
    {"domainnames", "DomainNames", "DomainName"},
    {"restapis/{x}", "RestApi", "RestApi"},
    {"domainnames/{x}", "DomainName", "DomainName"},
    {"restapis/{x}/resources", "Resources", "Resource"},
    {"restapis/{x}/deployments", "Deployments", "Deployment"},
    {"restapis/{x}/stages", "Stages", "Stage"},
    {"domainnames/{x}/basepathmappings", "BasePathMappings", "BasePathMapping"},
    {"restapis/{x}/resources/{x}", "Resource", "Resource"},
    {"restapis/{x}/deployments/{x}", "Deployment", "Deployment"},
    {"restapis/{x}/stages/{x}", "Stage", "Stage"},
    {"domainnames/{x}/basepathmappings/{x}", "BasePathMapping", "BasePathMapping"},
    {"restapis/{x}/resources/{x}/methods/{x}", "Method", "Method"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration", "Integration", "Integration"},
    {"restapis/{x}/resources/{x}/methods/{x}/responses/{x}", "MethodResponse", "MethodResponse"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration/responses/{x}", "IntegrationResponse",
     "IntegrationResponse"},
};

std::optional<std::string> api_gateway(std::string_view method, const paths::Segments& segments) {
    // Tag paths come first because their names do not follow the verb and noun scheme: PUT is
    // TagResource here, not a name starting with Put. Other methods end here with no operation.
    if (paths::matches(segments, "tags/{x}")) {
        if (method == "GET") return "GetTags";
        if (method == "PUT") return "TagResource";
        if (method == "DELETE") return "UntagResource";
        return std::nullopt;
    }
    std::string_view verb;
    if (method == "POST")
        verb = "Create";
    else if (method == "PATCH")
        verb = "Update";
    else if (method == "DELETE")
        verb = "Delete";
    else if (method == "GET")
        verb = "Get";
    else if (method == "PUT")
        verb = "Put";
    else
        return std::nullopt;
    // Verb and noun are picked independently, so PUT on "restapis/a/resources/b/methods/GET" joins
    // "Put" and "Method" into PutMethod. A new path needs only a new row.
    for (const auto& noun : api_nouns) {
        if (paths::matches(segments, noun.pattern)) {
            return std::string(verb) + std::string(method == "GET" ? noun.get : noun.other);
        }
    }
    return std::nullopt;
}

// The operation of the rules below a version prefix; only reads use GET.
std::optional<Operation> versioned(std::span<const paths::Rule> rules, std::string_view version,
                                   std::string_view method, std::string_view path) {
    auto rest = paths::below(paths::split(path), version);
    if (!rest) return std::nullopt;
    auto name = paths::find(rules, method, *rest);
    if (!name) return std::nullopt;
    return Operation{std::string(*name), method == "GET", true};
}

}  // namespace

std::optional<Operation> api_gateway_operation(std::string_view method, std::string_view path) {
    auto name = api_gateway(method, paths::split(path));
    if (!name) return std::nullopt;
    // The second value is true for GET alone, as each other method accepted above names a change.
    return Operation{std::move(*name), method == "GET", true};
}

// The pair's first half tells which kind of identifier was found, a domain name or an API id; a
// path with neither gives nullopt.
Identifier api_gateway_identifier(std::string_view path) {
    const auto segments = paths::split(path);
    if (auto id = paths::after(segments, {"domainnames"})) {
        return std::pair{std::string_view("DomainName"), *id};
    }
    if (auto id = paths::after(segments, {"restapis"})) {
        return std::pair{std::string_view("RestApiId"), *id};
    }
    return std::nullopt;
}

}  // namespace quoravin::pending_paths
