// The console's S3 adapter: the bucket list of a region (each bucket's region found out first,
// buckets of other regions left out), the objects and common prefixes under a bucket and prefix,
// the details of a bucket or object, the form of an S3 action and the calls of a reviewed S3
// change. Path-style S3 REST calls through the signed client; no state. Every operation blocks
// its caller and throws ApiError.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"
#include "tui/forms/form.hpp"
#include "tui/resource.hpp"

namespace quoravin::tui::services::s3 {

using clients::aws_http::AwsHttp;
using clients::aws_http::Call;
using clients::aws_http::Pairs;

// The REST call on "/" + the encoded bucket.
Call bucket_call(std::string_view bucket, std::string method, Pairs query, std::string body);
// The REST call on "/" + encoded bucket (the resource's "bucket" detail) + "/" + the encoded
// key (its `name`, encoded segment by segment between its slashes).
Call object_call(const Resource& resource, std::string method, Pairs query, std::string body);

// The buckets of `region` (no parent), or the objects and prefixes of the parent bucket under
// the location's prefix, continued from `token`.
Page list(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop = {});

// A copy of the bucket or object with its "tags" (objects also "metadata" and "versioning").
Resource details(const AwsHttp& client, const Resource& resource, std::stop_token stop = {});

// The form of `action` (the location's parent turns Create into an upload).
forms::Form form(const AwsHttp& client, const std::string& region, const Location& location,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop = {});

// The calls of a validated S3 form; none for uploads and downloads (carried out by transfer).
std::vector<Call> plan(const forms::Form& form);

// The tagging document of `tags` (keys ascending), and the location configuration of `region`.
std::string tagging_document(const std::map<std::string, std::string>& tags);
std::string location_configuration(std::string_view region);

}  // namespace quoravin::tui::services::s3
