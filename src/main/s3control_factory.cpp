#include "main/s3control_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3control/s3control_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/lambda/lambda.hpp"
#include "services/s3/acl/control_public_access.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/policy/access_control.hpp"
#include "services/s3/production_transform/local_transform.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin {

namespace {

// With `s3.object_lambda_origin` set, GETs through Object Lambda access points, the input route
// and WriteGetObjectResponse are served by a broker whose transforms are Lambda's functions;
// S3 Control checks configurations with it and the S3 front takes it from there.
void install_object_lambda(Build& build, services::s3control::S3Control& control) {
    const auto& foundation = *build.foundation;
    const auto& origin = foundation.config.s3.object_lambda_origin;
    if (!origin) return;
    try {
        auto runtime = std::make_shared<services::s3::production_transform::LocalTransform>(
            *origin, build.shared.need<services::iam::directory::Iam>("IAM"),
            build.shared.need<services::lambda::Lambda>("Lambda"));
        control.set_object_lambda_broker(services::s3::object_lambda::ObjectLambdaBroker::create(
            build.shared.need<services::s3::S3>("S3"), foundation.ids, foundation.clock,
            std::move(runtime), *origin));
    } catch (const models::error::AwsError& error) {
        throw Failure(error.to_string());
    }
}

}  // namespace

BuiltService s3control(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog("s3control");
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::s3control::S3Control>(
        catalogs.account(), foundation.clock, catalogs.account() + "/" + catalog);
    // Access points name buckets of S3 (held weakly: without it every bucket is missing).
    std::weak_ptr<const services::s3::S3> buckets = build.shared.need<services::s3::S3>("S3");
    service->with_ids(foundation.ids).with_buckets([buckets](const std::string& name) {
        const auto s3 = buckets.lock();
        if (!s3)
            throw models::error::AwsError("NoSuchBucket", "The specified bucket does not exist",
                                          404);
        return s3->bucket(name)->region;
    });
    service->with_bucket_authorization(
        [buckets](const models::request::AwsRequest& request, const std::string& resource) {
            const auto s3 = buckets.lock();
            if (!s3) return models::authorization::ResourceAuthorization{};
            return s3->access_control().authorization(request, resource);
        });
    // Its state loads once the server answers; calls and S3's reads of the switches wait for it.
    start_logged(foundation, *service, std::move(store), std::move(log));
    // S3 holds it weakly: the switches read as set once it is gone.
    build.shared.need<services::s3::S3>("S3")->access_control().set_public_access_provider(
        std::make_shared<services::s3::acl::ControlPublicAccess>(
            std::weak_ptr<const services::s3::acl::PublicAccessProvider>(service)));
    install_object_lambda(build, *service);
    build.shared.need<routes::s3::S3Endpoint>("S3")->with_control(service);
    build.shared.keep(service);
    return {catalog, std::make_shared<routes::s3control::S3ControlEndpoint>(service)};
}

}  // namespace quoravin
