/*
 * Builds ARNs by joining text and splits IAM ones again without copying. The user, role, policy
 * and mfa builders go through entity_arn, which forms the resource and hands it to iam_arn; the
 * provider and root builders call iam_arn directly. Session principals bypass it, since their
 * service is "sts". The builders check nothing, so a malformed path or name ends up in the ARN as
 * given.
 */
#include "models/iam/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::iam {

std::string iam_arn(std::string_view account, std::string_view resource) {
    return aws::arn_of("iam", "", account, resource);
}

std::string root_arn(std::string_view account) { return iam_arn(account, "root"); }

// Adds no separator of its own: the slashes come from `path`, so "user", "/a/" and "ui" give
// "user/a/ui", while a path without its slashes would fuse the parts.
std::string entity_arn(std::string_view account, std::string_view kind, std::string_view path,
                       std::string_view name) {
    std::string resource;
    resource.reserve(kind.size() + path.size() + name.size());
    resource.append(kind).append(path).append(name);
    return iam_arn(account, resource);
}

std::string user_arn(std::string_view account, std::string_view path, std::string_view name) {
    return entity_arn(account, "user", path, name);
}

std::string role_arn(std::string_view account, std::string_view path, std::string_view name) {
    return entity_arn(account, "role", path, name);
}

std::string policy_arn(std::string_view account, std::string_view path, std::string_view name) {
    return entity_arn(account, "policy", path, name);
}

std::string mfa_arn(std::string_view account, std::string_view path, std::string_view name) {
    return entity_arn(account, "mfa", path, name);
}

std::string aws_policy_arn(std::string_view path, std::string_view name) {
    return policy_arn(aws_account, path, name);
}

std::string oidc_provider_arn(std::string_view account, std::string_view issuer) {
    return iam_arn(account, "oidc-provider/" + std::string(issuer));
}

std::string saml_provider_arn(std::string_view account, std::string_view name) {
    return iam_arn(account, "saml-provider/" + std::string(name));
}

std::string assumed_role_arn(std::string_view account, std::string_view role,
                             std::string_view session) {
    std::string resource = "assumed-role/";
    resource.append(role).append("/").append(session);
    return aws::arn_of("sts", "", account, resource);
}

std::optional<std::string_view> iam_resource(std::string_view arn, std::string_view account) {
    // One pass over the head, field by field, with nothing allocated: callers classify every
    // caller of every decision by it.
    const std::string_view head[] = {"arn", aws::installation_partition, "iam", "", account};
    for (const auto field : head) {
        // The size test must precede the index, which would otherwise run past the end when the
        // text stops right after a field. An empty field, the region, passes only if the next
        // character is the colon.
        if (!arn.starts_with(field) || arn.size() == field.size() || arn[field.size()] != ':') {
            return std::nullopt;
        }
        arn.remove_prefix(field.size() + 1);
    }
    // What is left may itself hold colons or be empty. It is a view into the caller's text and
    // must not outlive it.
    return arn;
}

}  // namespace quoravin::models::iam
