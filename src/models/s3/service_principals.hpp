// The service principal names under which S3 and its neighbours use a customer's role or write
// into a customer's bucket: the names that trust policies and bucket policies grant. Constants,
// safe to share between threads.
#pragma once

#include <string_view>

namespace quoravin::models::s3 {

inline constexpr std::string_view kS3Principal = "s3.amazonaws.com";
inline constexpr std::string_view kLoggingPrincipal = "logging.s3.amazonaws.com";
inline constexpr std::string_view kOutpostsPrincipal = "s3-outposts.amazonaws.com";
inline constexpr std::string_view kBatchOperationsPrincipal = "batchoperations.s3.amazonaws.com";
inline constexpr std::string_view kMetadataPrincipal = "metadata.s3.amazonaws.com";
inline constexpr std::string_view kObjectLambdaPrincipal = "s3-object-lambda.amazonaws.com";
inline constexpr std::string_view kLambdaPrincipal = "lambda.amazonaws.com";

}  // namespace quoravin::models::s3
