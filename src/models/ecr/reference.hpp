// ECR image URIs as workloads name their images ("{account}.dkr.ecr.{region}.amazonaws.com/
// {repository}:{tag}" or "…@{digest}"), the account's own registry that judges every form of
// them, and the split of an image reference into its name and its tag or digest. Pure functions
// over plain values; safe from any thread.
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

// "localhost:{port}/": how every repository URI on the local registry's port begins, and so
// every image reference that resolution hands a workload for an image of the account.
std::string local_prefix(std::uint16_t registry_port);

struct AccountRegistry;

struct EcrReference {
    account::AccountId account;
    Region region;
    std::string repository;  // not checked as a repository name
    std::string suffix;      // empty, or beginning with ":" or "@"
    // Named on the local registry's port rather than on an ECR host.
    bool local = false;

    // The ARN of the repository (arns.hpp), what IAM decides its pulls on.
    std::string repository_arn() const;

    bool operator==(const EcrReference&) const = default;

  private:
    // Only the account's registry reads image references, so that no caller judges one form
    // and misses another.
    friend struct AccountRegistry;

    // The reference of `path` (what follows the host's "/") when `host` is an ECR private-registry
    // host: four labels before ".amazonaws.com", the first twelve ASCII digits, then "dkr" and
    // "ecr", then the region (taken as it stands). Nothing for any other host; never throws.
    static std::optional<EcrReference> on_ecr_host(std::string_view host, std::string_view path);
};

// The registry of one account as its images may be named: an ECR private-registry host (the
// reference's account is the one the host names, with or without a ":{port}" after it), or the
// local registry's port on the loopback host, "localhost:{port}" (the host of every repository
// URI) or "127.0.0.1:{port}", followed by "/{region}/{repository}". The one judge of whether an
// image is an ECR image: image resolution, the pull decisions of ECS and Lambda's image checks
// all ask it. A plain value.
struct AccountRegistry {
    account::AccountId account;
    std::uint16_t port = 0;  // 0: no local registry, only the ECR hosts name the account's images

    // The repository `image` names in any of those forms, its tag or digest kept as its suffix;
    // nothing for any other image (another registry, another port, a plain name). Never throws.
    std::optional<EcrReference> reference(std::string_view image) const;
    // `reference` as this registry's port names it, in the form of the repository URIs:
    // local_prefix, then "{region}/{repository}" and the suffix.
    std::string local_name(const EcrReference& reference) const;
};

}  // namespace quoravin::models::ecr
