// The condition keys that an S3 request gives its authorization from the request alone: the
// fixed account keys, the facts of the request that the request layer decodes once (the keys of
// its source, listing, headers and tags, its version, access point and Object Lock values), and
// the tags the request asks to set. The keys read from stored state (bucket policy, resource and
// existing-object tags, Object Lock clock) are the S3 service's. Pure functions over values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "models/date_time.hpp"
#include "models/tag.hpp"

namespace quoravin::services::s3::request_keys {

using Context = models::authorization::ConditionContext;
using models::tag::Tag;

// What a request says of Object Lock: its headers, or the Retention or LegalHold document it
// puts (a Retention without children clears the retention).
struct LockValues {
    std::optional<std::string> mode;
    std::optional<models::date_time::Instant> until;
    std::optional<std::string> hold;
    bool clears_retention = false;
};

// The facts of one request that its authorization reads beside the stored state, decoded once
// by the request layer (routes/s3/request_facts.hpp).
struct RequestFacts {
    // The condition keys of the request alone; each replaces the key's earlier values.
    Context keys;
    // The first "versionId" parameter: the version whose stored tags and ACL count.
    std::optional<std::string> version_id;
    // The access point the request came through, if any.
    std::optional<std::string> access_point;
    LockValues lock;
};

// The facts of a GET of an object (its version when given) that the service itself makes: the
// version and its "s3:VersionId" key.
RequestFacts object_read(const std::optional<std::string>& version);

// "s3:ResourceAccount" and "aws:ResourceAccount" = [account]; "aws:SecureTransport" = ["false"].
void add_fixed(Context& context, std::string_view account);

// Each key of `keys` (a request's facts) replaces the key's values in `context`; the entries
// move over, none is copied.
void add_keys(Context& context, Context keys);

// The tags of an "x-amz-tagging" header: form-encoded pairs, "+" a blank, duplicates kept.
std::vector<Tag> header_tags(std::string_view header);

// "s3:RequestObjectTagKeys" and "aws:TagKeys" = every key in order, duplicates kept; then
// "s3:RequestObjectTag/KEY" and "aws:RequestTag/KEY" = [value], the last value of a repeated key.
// Nothing for an empty tag set.
void add_request_tags(Context& context, const std::vector<Tag>& tags);

}  // namespace quoravin::services::s3::request_keys
