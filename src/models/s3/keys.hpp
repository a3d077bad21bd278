// Object keys as they arrive percent-encoded (in the request path, in copy sources). A stateless
// function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::models::s3::keys {

// Every "%" with two hexadecimal digits becomes the byte they denote; any other "%" and "+"
// stay as written. Throws "InvalidArgument" "Invalid UTF-8 in key" (400) when the bytes are
// not UTF-8.
std::string decode(std::string_view text);

// An "x-amz-copy-source" header: the percent-decoded path, without its leading "/", split at its
// first "/", and the form-decoded pairs after the first "?".
struct CopySource {
    std::string bucket;
    std::optional<std::string> key;  // nothing when the path has no "/" after the bucket
    models::request::Pairs query;

    // The bucket or object ARN of the decoded path without its leading "/".
    std::string arn() const;
    // Exactly one pair, named "versionId": the source is a version. More pairs, or another
    // name, are no copy source this system reads (each caller refuses them in its own way).
    bool names_version() const;
    bool plain_query() const;
};

// Throws "InvalidArgument" "Invalid UTF-8 in key" (400) when the decoded path is not UTF-8.
CopySource copy_source(std::string_view header);

}  // namespace quoravin::models::s3::keys
