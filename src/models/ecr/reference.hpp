// ECR image URIs as workloads name their images ("{account}.dkr.ecr.{region}.amazonaws.com/
// {repository}:{tag}" or "…@{digest}"), and the split of an image reference into its name and
// its tag or digest. Pure functions over plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/account.hpp"
#include "models/region.hpp"

namespace quoravin::models::ecr {

// The reference's name and its suffix: "@" and all after the first "@" when there is one; else
// ":" and all after the first ":" of the last "/"-separated component; else empty. A ":" in an
// earlier component (a registry port) is never taken for a tag. Views into `text`.
std::pair<std::string_view, std::string_view> split_suffix(std::string_view text);

struct EcrReference {
    account::AccountId account;
    Region region;
    std::string repository;  // not checked as a repository name
    std::string suffix;      // empty, or beginning with ":" or "@"

    // The reference when `uri`'s host (the text before its first "/") is an ECR private-registry
    // host: four labels before ".amazonaws.com", the first twelve ASCII digits, then "dkr" and
    // "ecr", then the region (taken as it stands). Nothing for any other text; never throws.
    static std::optional<EcrReference> parse(std::string_view uri);
    // The reference when `uri` lies on the repository URIs of the local registry on
    // `registry_port` ("localhost:{port}/{region}/{repository}" and its suffix, as images are
    // pushed there), an image of `account`. Nothing for any other text; never throws.
    static std::optional<EcrReference> parse_local(std::string_view uri,
                                                   std::uint16_t registry_port,
                                                   const account::AccountId& account);
    // The ARN of the repository (arns.hpp), what IAM decides its pulls on.
    std::string repository_arn() const;

    bool operator==(const EcrReference&) const = default;
};

}  // namespace quoravin::models::ecr
