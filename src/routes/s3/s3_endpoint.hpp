// S3Endpoint: the gateway's endpoint for the S3 REST API. Recognises S3 hosts, rewrites
// virtual-hosted requests to path style, adds the request's S3 condition keys to its
// authorization, runs the prechecks and dispatches each request to its route. Built once at
// start and shared; it holds no per-request state, so any number of threads may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clients/objects/object_store.hpp"
#include "models/body_stream.hpp"
#include "models/endpoint.hpp"
#include "routes/object_access.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3control {
class S3Control;
}
namespace quoravin::services::s3tables {
class TableStore;
}

namespace quoravin::routes::s3 {

class S3Endpoint final : public models::endpoint::Endpoint {
  public:
    explicit S3Endpoint(std::shared_ptr<services::s3::S3Components> s3);

    // Start-up builder: the floor that a large transfer's client keeps to while it holds a
    // transfer permit (transport::default_transfer_floor unless set here).
    S3Endpoint& with_transfer_floor(models::body_stream::FlowFloor floor);
    // Start-up builder: the IAM directory that issues and binds directory-bucket sessions
    // (without one CreateSession answers 501 and every caller holds ordinary credentials).
    S3Endpoint& with_directory_sessions(
        std::shared_ptr<const services::iam::directory::IamComponents> iam);
    // Start-up builder: how a caller's own rights are decided for the checks that depend on
    // them (a notification queue the caller must be allowed to send to); without it nothing is
    // asked.
    S3Endpoint& with_caller_access(ObjectAccess access);
    // Start-up builder: the seeder that answers GetObjectTorrent and the torrent routes
    // (without one they answer 501).
    S3Endpoint& with_seeder(std::shared_ptr<services::s3::torrent::TorrentSeeder> seeder);
    // Start-up builder: the S3 Control service, whose account public access block the
    // prechecks apply (without one its switches count as off there) and which resolves access
    // points, Object Lambda access points included.
    S3Endpoint& with_control(std::shared_ptr<services::s3control::S3Control> control);
    // Builder: the Object Lambda broker, which serves the input route, WriteGetObjectResponse
    // and GETs through Object Lambda access points (without one they answer 501); safe to
    // call while requests are served.
    S3Endpoint& with_object_lambda(
        std::shared_ptr<services::s3::object_lambda::ObjectLambdaBroker> broker);
    // Start-up builder: S3 Tables, whose backing buckets take only table data calls, decided as
    // S3 Tables actions on their tables (routes/s3/tables.hpp), and whose policies judge every
    // "s3tables:" target (without it a backing bucket is an ordinary bucket, and such targets
    // are judged through the reports provider's metadata tables, if any).
    S3Endpoint& with_tables(std::shared_ptr<services::s3tables::TableStore> tables);

    bool handles_host(std::string_view host) const override;
    void prepare_request(AwsRequest& request) const override;
    // The targets of directory-bucket requests (directory::targets); none for the others.
    // Targets on an S3 Tables backing bucket are its tables' (tables::rewrite).
    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest& request) const override;
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;
    // Records the answered request in its bucket's access log (completion.cpp); failures are
    // logged as warnings, never reported.
    void request_finished(const AwsRequest& request, const AwsResponse& response) const override;

    // PutObject, GetObject, HeadObject and CopyObject stream, except under "/_quoravin/" and
    // appends to directory buckets ("x-amz-write-offset-bytes"); so do GET and HEAD on a
    // website host.
    bool streams(const AwsRequest& request) const override;
    // Serves a streamed request (s3_endpoint_stream.cpp): an upload reads its body in pieces
    // straight into the S3 service, a download hands the server a source of the object's bytes,
    // a copy streams the source into the new version. Transfers above 1 MiB hold one of the
    // transfer permits ("SlowDown" when none is free); smaller ones stream without one. Every
    // failure is an S3 error reply.
    models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader& body,
        std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const override;

    // The reply head of GetObject or HeadObject of `bucket` and the decoded `key` (preconditions,
    // range, version and override headers) and, for a GET of a non-empty range, a reader over
    // exactly the bytes to send (`length` of them). Throws AwsError.
    struct Download {
        AwsResponse response;
        std::unique_ptr<clients::objects::ByteReader> reader;
        std::uint64_t length = 0;
    };
    Download download(const AwsRequest& request, std::string_view bucket,
                      const std::string& key) const;

    // The operation's answer for `bucket` and the percent-decoded `key` (both empty when
    // absent). Throws AwsError.
    AwsResponse route(const AwsRequest& request, std::string_view bucket,
                      std::string_view key) const;
    // The checks every operation passes before its route reads or changes anything; the first
    // failing one throws its AwsError.
    void precheck(const AwsRequest& request, std::string_view bucket, std::string_view key) const;
    // `error` as the S3 error document, with "x-amz-bucket-region" when the request's bucket
    // exists. Never fails.
    AwsResponse error_response(const AwsError& error, const AwsRequest& request,
                               std::string_view key) const;

  private:
    // The targets before S3 Tables' backing buckets are read into them.
    std::optional<std::vector<models::endpoint::PermissionTarget>> own_targets(
        const AwsRequest& request) const;
    // An access point or multi-region access point address (alias or ARN shape) that preparation
    // left unresolved throws its refusal; a request already rewritten, or on a bucket, passes.
    void refuse_unresolved(const AwsRequest& request, std::string_view bucket) const;
    // The routes under "/_quoravin/torrent/": the announce (GET) and the seeds (GET, HEAD);
    // anything else there answers 501.
    AwsResponse torrent_route(const AwsRequest& request) const;
    // Object Lambda (s3_endpoint_object_lambda.cpp). The installed broker; none before one is
    // installed.
    std::shared_ptr<services::s3::object_lambda::ObjectLambdaBroker> object_lambda_broker() const;
    // The Object Lambda input route (GET "/_quoravin/object-lambda/input/<route>/<token>") and
    // WriteGetObjectResponse, answered by the broker.
    AwsResponse object_lambda_input(const AwsRequest& request) const;
    AwsResponse object_lambda_write(const AwsRequest& request) const;
    // The Object Lambda configuration of the access point `reference` resolves to; none for
    // any other reference, an unresolved one included.
    std::optional<nlohmann::json> object_lambda_configuration(std::string_view reference) const;
    // A request through an Object Lambda access point (`configuration`): a GET of an object,
    // checked and then answered with what its transform wrote; every failure rendered.
    AwsResponse object_lambda_get(const AwsRequest& request, std::string_view bucket,
                                  std::string_view raw_key,
                                  const nlohmann::json& configuration) const;
    // The targets of a request through an Object Lambda access point: the object in the
    // bucket, in the supporting access point and the Object Lambda access point itself, once
    // the supporting access point admits the read; none for any other request. Throws
    // AwsError.
    std::optional<std::vector<models::endpoint::PermissionTarget>> object_lambda_targets(
        const AwsRequest& request) const;
    // SelectObjectContent (s3_endpoint_select.cpp): answered apart from the operation routes.
    AwsResponse select_object(const AwsRequest& request, std::string_view bucket,
                              std::string_view raw_key) const;
    models::body_stream::StreamReply upload(
        const AwsRequest& request, std::string_view bucket, const std::string& key,
        models::body_stream::BodyReader& body,
        std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const;
    models::body_stream::StreamReply copy(const AwsRequest& request, std::string_view bucket,
                                          const std::string& key) const;
    models::body_stream::StreamReply serve_download(const AwsRequest& request,
                                                    std::string_view bucket,
                                                    const std::string& key) const;
    // A read on a website host: the website route's decision, the object it serves streamed.
    models::body_stream::StreamReply website_read(const AwsRequest& request,
                                                  std::string_view site) const;
    // A successful upload's or download's reply with the bucket's CORS headers and, when
    // `charged`, "x-amz-request-charged".
    models::body_stream::StreamReply finished(models::body_stream::StreamReply reply,
                                              const AwsRequest& request, std::string_view bucket,
                                              bool charged) const;

    std::shared_ptr<services::s3::S3Components> s3_;
    models::body_stream::FlowFloor transfer_floor_;
    std::shared_ptr<const services::iam::directory::IamComponents> iam_;
    std::shared_ptr<services::s3::torrent::TorrentSeeder> seeder_;
    std::shared_ptr<services::s3control::S3Control> control_;
    std::shared_ptr<services::s3tables::TableStore> tables_;
    std::optional<ObjectAccess> caller_access_;
    mutable std::mutex object_lambda_mutex_;
    std::shared_ptr<services::s3::object_lambda::ObjectLambdaBroker> object_lambda_;
};

}  // namespace quoravin::routes::s3
