// What the directory-bucket rules read of one request, decoded once by the request layer
// (routes/s3/directory.hpp): its addressing, its operation (or the refusal its classification
// gives), the headers the rules look at and its listing parameters; for a request on a
// general-purpose bucket only its signing name and host. A plain value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3/operation.hpp"

namespace quoravin::services::s3::directory {

struct DirectoryCall {
    std::string service;  // the signing name
    std::string region;
    std::optional<std::string> host;
    // The operation as the S3 tables classify the request; none with the refusal they give.
    std::optional<models::s3::operation::Operation> operation;
    std::shared_ptr<const models::error::AwsError> refusal;
    bool tagging_or_md5 = false;  // "x-amz-tagging" or "content-md5"
    bool verified = false;        // the gateway verified a caller
    std::optional<std::string> copy_source;
    std::optional<std::string> tagging_directive;
    // Some header of a feature directory buckets lack: "x-amz-grant-…", "x-amz-object-lock-…",
    // "x-amz-server-side-encryption-customer-…", "x-amz-acl" or "x-amz-request-payer".
    bool unsupported_header = false;
    std::optional<std::string> storage_class;
    std::optional<std::string> encryption;  // "x-amz-server-side-encryption"
    std::optional<std::string> version_id;
    std::optional<std::string> delimiter;
    std::optional<std::string> prefix;
    bool start_after = false;
    models::request::Body body;
};

}  // namespace quoravin::services::s3::directory
