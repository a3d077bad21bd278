#include "routes/s3/s3_endpoint.hpp"

#include "models/internal_headers.hpp"
#include "models/s3/arns.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3/control_facts.hpp"
#include "routes/s3/copy_source.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/delete_authorization.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3/mrap.hpp"
#include "routes/s3/objects.hpp"
#include "routes/s3/operation_routes.hpp"
#include "routes/s3/outposts.hpp"
#include "routes/s3/reports/route.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/tables.hpp"
#include "routes/s3/transport.hpp"
#include "routes/s3/versioning.hpp"
#include "routes/s3/website/website.hpp"
#include "routes/s3family/encode.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/grants.hpp"
#include "services/s3/components.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/torrent/metainfo.hpp"
#include "services/s3/torrent/seeder.hpp"
#include "services/s3/versioning.hpp"
#include "services/s3/website/access.hpp"
#include "services/s3/website/host.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3tables/resources.hpp"

namespace quoravin::routes::s3 {

namespace {

using models::s3::operation::not_supported;

using transport::address;

// Torrents and Select are answered apart from the operation routes.
bool named(const AwsRequest& request, std::string_view operation) {
    try {
        return models::s3::operation::of(request).name == operation;
    } catch (const AwsError&) {
        return false;  // the route reports it
    }
}

bool mfa_protected(const services::s3::S3Components& s3, std::string_view bucket) {
    try {
        return services::s3::versioning::mfa_enabled(*s3.bucket(bucket));
    } catch (const AwsError&) {
        return false;  // the route reports it
    }
}

bool deletes_objects(const AwsRequest& request) {
    try {
        return models::s3::operation::of(request).name == "DeleteObjects";
    } catch (const AwsError&) {
        return false;  // the route reports it
    }
}

}  // namespace

S3Endpoint::S3Endpoint(std::shared_ptr<services::s3::S3Components> s3)
    : s3_(std::move(s3)), transfer_floor_(transport::default_transfer_floor) {
    if (!s3_) throw std::invalid_argument("S3Endpoint needs the S3 service");
}

S3Endpoint& S3Endpoint::with_transfer_floor(models::body_stream::FlowFloor floor) {
    transfer_floor_ = floor;
    return *this;
}

S3Endpoint& S3Endpoint::with_caller_access(ObjectAccess access) {
    caller_access_ = std::move(access);
    return *this;
}

S3Endpoint& S3Endpoint::with_seeder(std::shared_ptr<services::s3::torrent::TorrentSeeder> seeder) {
    seeder_ = std::move(seeder);
    return *this;
}

AwsResponse S3Endpoint::torrent_route(const AwsRequest& request) const {
    namespace torrent = services::s3::torrent;
    try {
        if (!seeder_) throw not_supported();
        if (request.path == torrent::announce_path && request.method == "GET") {
            return seeder_->tracker();
        }
        if (request.path.starts_with(torrent::data_prefix) &&
            (request.method == "GET" || request.method == "HEAD")) {
            return seeder_->seed(*s3_,
                                 std::string_view(request.path).substr(torrent::data_prefix.size()),
                                 request.header("range"), request.method == "HEAD");
        }
        throw not_supported();
    } catch (const AwsError& error) {
        return s3family::encode::error(error, request, {});
    }
}

S3Endpoint& S3Endpoint::with_control(std::shared_ptr<services::s3control::S3Control> control) {
    control_ = std::move(control);
    return *this;
}

S3Endpoint& S3Endpoint::with_tables(std::shared_ptr<services::s3tables::TableStore> tables) {
    tables_ = std::move(tables);
    return *this;
}

S3Endpoint& S3Endpoint::with_directory_sessions(
    std::shared_ptr<const services::iam::directory::IamComponents> iam) {
    iam_ = std::move(iam);
    return *this;
}

std::optional<std::vector<models::endpoint::PermissionTarget>> S3Endpoint::permission_targets(
    const AwsRequest& request) const {
    auto targets = own_targets(request);
    if (!tables_ || !tables::concerns(request)) return targets;
    // Without targets of its own the request is judged on its action rows.
    if (auto rewritten =
            tables::rewrite(*tables_, request, targets ? *targets : actions::targets(request))) {
        return rewritten;
    }
    return targets;
}

std::optional<std::vector<models::endpoint::PermissionTarget>> S3Endpoint::own_targets(
    const AwsRequest& request) const {
    // A directory bucket's own rules (the session's scope and mode, the operations it serves)
    // and the refusal of directory credentials elsewhere answer before the policy decision
    // does, so that their refusal is the one the client reads.
    // A transform's response names no bucket: the one action on any resource.
    if (request.service == "s3-object-lambda" && named(request, "WriteGetObjectResponse")) {
        return std::vector<models::endpoint::PermissionTarget>{
            {"s3-object-lambda:WriteGetObjectResponse", "*"}};
    }
    const auto [bucket, raw_key] = address(request.path);
    if (!bucket.empty() && (directory::is_directory_bucket(*s3_, bucket) ||
                            directory::directory_caller(iam_.get(), request))) {
        directory::precheck(*s3_, iam_.get(), request, bucket, decode::key(raw_key));
    }
    auto targets = directory::targets(*s3_, request);
    if (!targets) {
        if (auto transformed = object_lambda_targets(request)) return transformed;
    }
    if (targets) return targets;
    // A metadata configuration's creation also needs the destination's S3 Tables actions.
    const auto metadata = reports::permission_targets(request);
    if (!control_) {
        if (metadata.empty()) return targets;
        auto needed = actions::targets(request);
        needed.insert(needed.end(), metadata.begin(), metadata.end());
        return needed;
    }
    // A refused copy source answers before any policy is evaluated.
    outposts::check_copy_source(*control_, *s3_, request);
    const auto through = request.header(models::request::s3_access_point_header);
    auto needed = actions::targets(request);
    if (through) {
        // Through an access point the caller needs each action on the bucket's resource and on
        // the access point's own (its ARN, or its ARN + "/object/" + the key).
        const auto bucket_arn = models::s3::bucket_arn(bucket);
        const auto count = needed.size();
        for (std::size_t n = 0; n < count; ++n) {
            const auto& resource = needed[n].resource;
            if (resource == bucket_arn) {
                needed.push_back({needed[n].action, *through});
            } else if (resource.starts_with(bucket_arn + "/")) {
                needed.push_back({needed[n].action,
                                  *through + "/object/" + resource.substr(bucket_arn.size() + 1)});
            }
        }
    }
    // A copy whose source was rewritten reads it through the source's Outposts access point.
    for (auto& target : outposts::copy_permission_targets(*control_, *s3_, request)) {
        needed.push_back(std::move(target));
    }
    // A backing bucket of S3 on Outposts is authorized as its Outposts resources.
    if (auto rewritten = outposts::rewrite(*control_, needed)) return rewritten;
    if (!through && metadata.empty()) return std::nullopt;
    needed.insert(needed.end(), metadata.begin(), metadata.end());
    return needed;
}

bool S3Endpoint::handles_host(std::string_view host) const {
    if (services::s3::website::bucket_for_host(host).has_value() ||
        transport::virtual_bucket(host).has_value()) {
        return true;
    }
    if (!control_) return false;
    try {
        if (control_->mraps().resolve(host)) return true;
    } catch (const AwsError&) {
        return false;
    }
    try {
        return control_->access_points().resolve(host).has_value();
    } catch (const AwsError&) {
        return false;
    }
}

void S3Endpoint::prepare_request(AwsRequest& request) const {
    const auto host = request.header("host");
    if (control_) {
        std::optional<models::s3control::AccessPointResolution> found;
        if (host) {
            try {
                found = mrap::resolve_address(*control_, *host);
                // An access point ARN sent to the endpoint URL names the access point in the
                // host's first label (a website host names its bucket only).
                if (!found && !services::s3::website::bucket_for_host(*host)) {
                    found = control_->access_points().resolve_endpoint_host(*host,
                                                                            request.region.name());
                }
            } catch (const AwsError&) {
                // Left on the host's bucket segment, where the prechecks meet the same refusal.
                request.path = transport::normalized_path(request.path, host);
                throw;
            }
        }
        const bool by_host = found.has_value();
        if (!found) {
            const auto segment = transport::first_segment(request.path);
            if (!segment.empty()) found = mrap::resolve_address(*control_, segment);
        }
        if (found) {
            request.path = transport::access_point_path(request.path, found->bucket, by_host);
            mrap::reroute(*s3_, request, *found);
            request.headers[std::string(models::request::s3_access_point_header)] = found->arn;
            outposts::normalize_copy_source(*control_, *s3_, request);
            return;
        }
    }
    request.path = transport::normalized_path(request.path, host);
    if (control_) outposts::normalize_copy_source(*control_, *s3_, request);
}

models::authorization::ResourceAuthorization S3Endpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    // An S3 Tables action (a metadata configuration's destination, a backing bucket's table
    // data) is judged with the table bucket's and table's own policies, as S3 Tables judges its
    // requests. Without S3 Tables the reports provider's metadata tables answer; without those
    // the caller's own policies decide, and the configuration's creation answers that it has
    // none.
    if (action.size() >= 9 && action.starts_with("s3tables:")) {
        if (tables_)
            return services::s3tables::authorization(
                *tables_, request.header(models::request::verified_arn_header),
                std::string(resource));
        std::shared_ptr<const services::s3::reports::ReportsProvider> provider;
        try {
            provider = s3_->reports().reports_provider();
        } catch (const AwsError&) {
        }
        if (provider) {
            if (auto tables =
                    provider->authorization(verified_caller(request), std::string(resource))) {
                return std::move(*tables);
            }
        }
    }
    if (control_) {
        if (auto through = mrap::authorization(*s3_, *control_, request, action, resource)) {
            return std::move(*through);
        }
    }
    if (control_) {
        if (auto outposts = outposts::authorization(*s3_, *control_, request, action, resource)) {
            return std::move(*outposts);
        }
    }
    if (control_ && (resource.find(":accesspoint/") != std::string_view::npos ||
                     resource.find("/accesspoint/") != std::string_view::npos)) {
        return control_->access_points().authorization(control_facts(request, *s3_), action,
                                                       resource);
    }
    // A copy's source is judged on the keys of its own read.
    const auto facts = request_facts(authorization_request(request, action, resource));
    auto result = s3_->access_control().authorization(facts, resource);
    for (auto& document : s3_->access_control().acl_policies(facts, resource, false)) {
        result.policies.push_back({std::move(document.source), std::move(document.document)});
    }
    if (const auto requested = request.header(models::request::s3_requested_region_header)) {
        result.context["aws:RequestedRegion"] = {std::string(*requested)};
    }
    return result;
}

AwsResponse S3Endpoint::error_response(const AwsError& error, const AwsRequest& request,
                                       std::string_view key) const {
    auto reply = s3family::encode::error(error, request, key);
    const auto bucket = address(request.path).bucket;
    if (bucket.empty()) return reply;
    try {
        reply.with_header("x-amz-bucket-region", s3_->bucket(bucket)->region);
    } catch (const AwsError&) {
    }
    return reply;
}

AwsResponse S3Endpoint::respond(AwsRequest request) const {
    if (request.path.starts_with(services::s3::object_lambda::input_prefix)) {
        return object_lambda_input(request);
    }
    if (request.path.starts_with("/_quoravin/torrent/")) return torrent_route(request);
    if (named(request, "WriteGetObjectResponse")) return object_lambda_write(request);
    if (const auto host = request.header("host")) {
        if (auto site = services::s3::website::bucket_for_host(*host)) {
            if (s3_->access_control().account_public_flag("RestrictPublicBuckets")) {
                return s3family::encode::error(AwsError("AccessDenied", "Access Denied", 403), request, {});
            }
            return website::respond(*s3_, request, *site);
        }
    }
    const auto [bucket, raw_key] = address(request.path);
    if (const auto through = request.header(models::request::s3_access_point_header)) {
        if (const auto configuration = object_lambda_configuration(*through)) {
            return object_lambda_get(request, bucket, raw_key, *configuration);
        }
    }
    if (named(request, "SelectObjectContent")) return select_object(request, bucket, raw_key);
    try {
        const auto key = decode::key(raw_key);
        if (named(request, "GetObjectTorrent")) {
            precheck(request, bucket, key);
            if (!seeder_) throw not_supported();
            return seeder_->torrent(*s3_, bucket, key, request.query_value("versionId"));
        }
        // An anonymous one is refused by the precheck instead.
        if (!request.anonymous && deletes_objects(request)) {
            delete_authorization::require_integrity(request);
        }
        request.body = decode::body(request);
        auto reply = route(request, bucket, key);
        // A preflight had its answer from the rules inside the route.
        if (request.method != "OPTIONS") {
            reply =
                services::s3::cors::response(*s3_, cors_request(request), bucket, std::move(reply));
        }
        reply.with_header("x-amz-request-id", request.request_id);
        return reply;
    } catch (const AwsError& error) {
        return error_response(error, request, raw_key);
    } catch (const std::exception&) {
        return error_response(AwsError::internal("S3 request failed"), request, raw_key);
    }
}

AwsResponse S3Endpoint::route(const AwsRequest& request, std::string_view bucket,
                              std::string_view key) const {
    if (request.method == "OPTIONS") {
        if (!request.query.empty()) throw not_supported();
        return services::s3::cors::response(*s3_, cors_request(request), bucket,
                                            s3family::encode::empty(200));
    }
    const auto operation = models::s3::operation::of(request);
    refuse_unresolved(request, bucket);
    const bool charged =
        services::s3::website::request_charge(*s3_, payment(request), bucket, operation);
    // The changes the request commits on this thread carry its event name and caller.
    return services::s3::delivery::with_mutation(
        std::string(services::s3::delivery::operation_event(operation.name)),
        verified_caller(request), [&] {
            precheck(request, bucket, key);
            // A permanent delete in a bucket with MFA Delete needs the root's code, proved once
            // for the whole request.
            std::optional<services::s3::versioning::Scope> mfa;
            if (!bucket.empty() && versioning::deletes_version(request) &&
                mfa_protected(*s3_, bucket)) {
                s3_->locks().verify_mfa(versioning::mfa_proof(request));
                mfa.emplace(std::string(bucket));
            }
            services::s3::CallerRights caller;
            if (key.empty() && caller_access_) {
                caller = [&](const models::iam::acting::Site& site, std::string_view resource) {
                    return caller_access_->site_allowed(request, *this, site, resource);
                };
            }
            const buckets::ServerBucket server_bucket = [this](std::string_view name) {
                return tables_ && tables::backs(*tables_, name);
            };
            const std::string object_key(key);
            return operation_routes::answer(
                {*s3_, request, bucket, object_key, caller, iam_.get(), &server_bucket, charged},
                operation.name);
        });
}

}  // namespace quoravin::routes::s3
