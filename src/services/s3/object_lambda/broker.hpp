// ObjectLambdaBroker: runs a GET through an Object Lambda access point. It parks the object in
// a short-lived response context behind a one-time input URL, invokes the transform function
// with an event naming that URL and an output route and token, and answers the GET with what
// the function wrote through WriteGetObjectResponse. Built once at start when
// `s3.object_lambda_origin` is set and shared by the S3 endpoint; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/caller.hpp"
#include "models/request.hpp"
#include "models/s3/object.hpp"
#include "services/invocation/object_lambda_configurations.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::object_lambda {

class TransformRuntime;

inline constexpr std::uint64_t max_input_bytes = 16'777'216;
inline constexpr std::size_t max_transforms = 16;
inline constexpr std::string_view input_prefix = "/_quoravin/object-lambda/input/";

// One live response context: the GET's waiting end, the input's token, the role allowed to
// write, and the untransformed object until it is fetched.
struct Context {
    std::shared_ptr<std::promise<AwsResponse>> sender;  // taken by the write that succeeds
    std::string token;
    std::string writer_role;
    std::string input;
    std::int64_t expires_at = 0;  // Unix seconds
    bool input_served = false;
};

// A GET through an Object Lambda access point as the request layer decoded it: its request id,
// the version it reads (its "versionId"), its headers as sent (lower-case names: the function
// sees them, and the read of the object takes its SSE-C key headers from them), its caller (and
// that caller's verified ARN), and the access point it came through.
struct TransformCall {
    std::string request_id;
    std::optional<std::string> version_id;
    models::s3::Headers headers;
    models::caller::Caller caller;
    std::optional<std::string> caller_arn;
    std::optional<std::string> access_point;
};

class ObjectLambdaBroker final : public invocation::ObjectLambdaConfigurations {
  public:
    // Throws "InvalidRequest" "Object Lambda public URL must be an absolute http or https URL
    // with a host and no user name or password" (400) unless `public_url` is one. `lifetime` bounds
    // a context and one whole transform (the invocation and the write).
    static std::shared_ptr<ObjectLambdaBroker> create(
        std::shared_ptr<S3> s3, std::shared_ptr<const ids::IdSource> ids,
        std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const TransformRuntime> runtime,
        std::string public_url, std::chrono::milliseconds lifetime = std::chrono::seconds(60));

    ObjectLambdaBroker(const ObjectLambdaBroker&) = delete;
    ObjectLambdaBroker& operator=(const ObjectLambdaBroker&) = delete;

    // Checks an Object Lambda access point configuration (one GetObject transformation by a
    // function the runtime accepts). Throws AwsError.
    void validate_configuration(const nlohmann::json& configuration) const override;
    // The transformed GET of `key` in `bucket` (the call's version, else the current one): the
    // reply the function wrote. Waits for the invocation and then the write,
    // both within the lifetime. Throws AwsError.
    AwsResponse transform(const TransformCall& call, const nlohmann::json& configuration,
                          std::string_view bucket, const std::string& key);
    // The input route: the parked object, once, to the holder of the route's token.
    AwsResponse read_input(std::string_view route, std::string_view token);
    // WriteGetObjectResponse of `body` (decoded) with its `headers` (lower-case names: the
    // request route and token, the verified caller and the forwarded reply's headers): hands the
    // written reply to the waiting GET. Throws AwsError.
    AwsResponse write(const models::s3::Headers& headers, const Body& body);

    const std::string& public_url() const { return public_url_; }
    // The number of live contexts, expired ones included until the next purge.
    std::size_t contexts() const;

    // The event document the function receives for a GET.
    nlohmann::json event(const TransformCall& call, const nlohmann::json& configuration,
                         std::string_view bucket, std::string_view key, std::string_view route,
                         std::string_view token) const;

  private:
    ObjectLambdaBroker(std::shared_ptr<S3> s3, std::shared_ptr<const ids::IdSource> ids,
                       std::shared_ptr<const clock::Clock> clock,
                       std::shared_ptr<const TransformRuntime> runtime, std::string public_url,
                       std::chrono::milliseconds lifetime);
    std::string read_object(const TransformCall& call, std::string_view bucket,
                            const std::string& key) const;
    std::int64_t now_seconds() const;
    AwsResponse await_written(std::string_view function_arn, const nlohmann::json& event,
                              std::future<AwsResponse> written) const;

    std::string public_url_;
    std::chrono::milliseconds lifetime_;
    std::shared_ptr<S3> s3_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const TransformRuntime> runtime_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Context> contexts_;
    std::size_t running_ = 0;  // transforms holding a permit, under mutex_
};

}  // namespace quoravin::services::s3::object_lambda
