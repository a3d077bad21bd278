/*
 * Derives the IAM action and resource of a Route 53 request. `targets` passes the request to
 * `permissions`, which resolves the operation first and then builds the resource from the path's
 * segments, so a request without an operation throws before a resource is built.
 */
#include "routes/route53/actions.hpp"

#include "models/route53/arns.hpp"
#include "routes/route53/paths.hpp"

namespace quoravin::routes::route53 {

namespace {

// `text` without every leading `prefix`.
std::string strip(std::string text, std::string_view prefix) {
    // An empty prefix would match for ever, hence the test for it in the loop.
    // "/hostedzone//hostedzone/Z1" loses both prefixes and gives "Z1".
    std::string_view rest = text;
    while (!prefix.empty() && rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    return std::string(rest);
}

// The identifier that the operation of a path of this kind acts on.
std::string acted_on(std::string_view kind, std::string id) {
    if (kind == "hostedzone") return strip(std::move(id), "/hostedzone/");
    if (kind == "change") return strip(std::move(id), "/change/");
    return id;
}

}  // namespace

routes::actions::Targets permissions(const AwsRequest& request) {
    const auto segments = paths::segments(request.path);
    const auto operation = paths::operation(request.method, segments);
    if (!operation) {
        throw AwsError::unsupported_operation("route53", request.method + " " + request.path);
    }
    std::string resource = "*";
    // Segment 0 is the version. A tag route holds the type in segment 2 and the id in segment 3,
    // the other routes hold them in 1 and 2.
    if (segments.size() == 4 && segments[1] == "tags") {
        resource = models::route53::resource_arn(segments[2], acted_on(segments[2], segments[3]));
    } else if (segments.size() >= 3 && (segments[1] == "hostedzone" || segments[1] == "change" ||
                                        segments[1] == "healthcheck")) {
        resource = models::route53::resource_arn(segments[1], acted_on(segments[1], segments[2]));
    }
    return routes::actions::same("route53", *operation, std::move(resource));
}

}  // namespace quoravin::routes::route53

namespace quoravin::routes::route53::actions {

std::optional<routes::actions::Targets> targets(const AwsRequest& request, const std::string&) {
    return permissions(request);
}

}  // namespace quoravin::routes::route53::actions
