#include "main/s3control_factory.hpp"

#include <spdlog/spdlog.h>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "models/failure.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3control/s3control_endpoint.hpp"
#include "services/iam/access_grants.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/lambda/lambda.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/access_control/control_public_access.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/object_lambda/broker.hpp"
#include "services/s3/outposts_storage.hpp"
#include "services/s3/production_transform/local_transform.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/batch/worker.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/grants/validator.hpp"
#include "services/s3control/production/local_batch.hpp"
#include "services/s3control/regional/config.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin {

namespace {

// One warning for each directory user whose IAM principal does not stand (IAM reads wait for
// IAM's own load).
void warn_missing_principals(const services::s3control::grants::LocalIdentityDirectory& local) {
    try {
        for (const auto& [user, error] : local.missing_principals()) {
            spdlog::warn("S3 Access Grants directory user {} matches nobody: {}", user,
                         error.to_string());
        }
    } catch (const std::exception& error) {
        spdlog::warn("S3 Access Grants directory users were not checked: {}", error.what());
    }
}

// With `s3.object_lambda_origin` set, GETs through Object Lambda access points, the input route
// and WriteGetObjectResponse are served by a broker whose transforms are Lambda's functions;
// S3 Control checks configurations with it and the S3 front serves the GETs with it.
void install_object_lambda(Build& build, services::s3control::S3Control& control) {
    const auto& foundation = *build.foundation;
    const auto& origin = foundation.config.s3.object_lambda_origin;
    if (!origin) return;
    try {
        auto runtime = std::make_shared<services::s3::production_transform::LocalTransform>(
            *origin, build.shared.need<services::iam::directory::Iam>("IAM"),
            build.shared.need<services::lambda::Lambda>("Lambda"));
        auto broker = services::s3::object_lambda::ObjectLambdaBroker::create(
            build.shared.need<services::s3::S3>("S3"), foundation.ids, foundation.clock,
            std::move(runtime), *origin);
        control.object_lambda().set_adapter(broker);
        build.shared.need<routes::s3::S3Endpoint>("S3")->with_object_lambda(broker);
    } catch (const models::error::AwsError& error) {
        throw Failure("s3.object_lambda_origin: " + error.message);
    }
}

}  // namespace

BuiltService s3control(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog("s3control");
    auto [store, log] = catalogs.logged(catalog);
    auto service = std::make_shared<services::s3control::S3Control>(
        catalogs.account(), foundation.clock, catalogs.name_space(catalog));
    // Access points name buckets of S3 (held weakly: without it every bucket is missing).
    std::weak_ptr<const services::s3::S3> buckets = build.shared.need<services::s3::S3>("S3");
    service->with_ids(foundation.ids).with_buckets([buckets](const std::string& name) {
        const auto s3 = buckets.lock();
        if (!s3)
            throw models::error::AwsError("NoSuchBucket", "The specified bucket does not exist",
                                          404);
        return s3->bucket(name)->region;
    });
    // Outposts buckets are stored in backing buckets of S3 (held weakly).
    const auto outposts_storage = std::make_shared<services::s3::S3OutpostsStorage>(
        std::weak_ptr<services::s3::S3Components>(build.shared.need<services::s3::S3>("S3")));
    service->outposts().install_storage(outposts_storage);
    service->mraps().install_member_buckets([buckets](const std::string& name) {
        const auto s3 = buckets.lock();
        if (!s3)
            throw models::error::AwsError("NoSuchBucket", "The specified bucket does not exist",
                                          404);
        const auto bucket = s3->bucket(name);
        return services::s3control::mrap::MemberBucket{
            bucket->name, bucket->region, bucket->settings.contains("x-quoravin-outposts-arn")};
    });
    // Access Grants: IAM users and roles, or the configured local directory, whose form is
    // checked now and whose mapped principals once the state (and IAM's) has loaded.
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    // Batch Operations jobs read and write S3's objects and judge their roles, and call Lambda,
    // through LocalBatch.
    {
        const auto objects = std::make_shared<services::s3::batch::S3BatchObjects>(
            std::weak_ptr<services::s3::S3Components>(build.shared.need<services::s3::S3>("S3")),
            iam);
        service->jobs().install_store(objects);
        service->jobs().set_authorizer(
            std::make_shared<services::s3control::production::LocalBatch>(
                catalogs.account(), objects, build.shared.find<services::lambda::Lambda>()));
    }
    const auto grants_iam = std::make_shared<services::iam::directory::AccessGrantsFace>(iam);
    std::shared_ptr<services::s3control::grants::LocalIdentityDirectory> local;
    if (const auto& configured = foundation.config.s3.access_grants_directory) {
        try {
            local = services::s3control::grants::DirectoryConfig::build(*configured, grants_iam);
        } catch (const models::error::AwsError& error) {
            throw Failure(error.message);
        }
        service->grants().install(grants_iam, local);
    } else {
        service->grants().install(
            grants_iam,
            std::make_shared<services::s3control::grants::LocalIamDirectory>(grants_iam));
    }
    // IAM re-checks every access grant session with S3 Control, held weakly.
    iam->sessions().set_grant_session_validator(
        std::make_shared<services::s3control::grants::GrantValidator>(
            services::s3control::components_of(service)));
    auto finished = load_finished(foundation);
    if (local) {
        finished = [local, finished](std::exception_ptr failure) {
            if (!failure) warn_missing_principals(*local);
            finished(failure);
        };
    }
    // The installation's Outposts and regional routes; Outposts buckets take their configured
    // capacities when the state has loaded (S3 is loaded by then, or the update waits for it).
    if (const auto& regional = foundation.config.s3.regional) {
        try {
            service->with_regional_provider(*regional);
        } catch (const models::error::AwsError& error) {
            throw Failure(error.message);
        }
        service->with_load_step([buckets, outposts_storage, config = *regional] {
            if (const auto s3 = buckets.lock()) outposts_storage->refresh_capacities(config);
        });
    }
    // Its state loads once the server answers; calls and S3's reads of the switches wait for it.
    try {
        service->start_loading(std::move(store), std::move(log), std::move(finished),
                               load_pause(foundation));
    } catch (const models::error::AwsError& error) {
        throw Failure(error.to_string());
    }
    // S3 holds it weakly: the switches read as set once it is gone.
    build.shared.need<services::s3::S3>("S3")->access_control().set_public_access_provider(
        std::make_shared<services::s3::acl::ControlPublicAccess>(
            std::weak_ptr<const services::s3::acl::PublicAccessProvider>(
                std::shared_ptr<const services::s3::acl::PublicAccessProvider>(
                    service, &service->access_points()))));
    install_object_lambda(build, *service);
    build.shared.need<routes::s3::S3Endpoint>("S3")->with_control(service);
    build.shared.keep(service);
    // The batch jobs and Storage Lens exports run once the server answers.
    auto start = [service, pace = foundation.pace,
                  runner = foundation.background](const models::service::Serving&) {
        services::s3control::batch::start_worker(services::s3control::components_of(service), pace,
                                                 runner);
    };
    return {catalog, std::make_shared<routes::s3control::S3ControlEndpoint>(service),
            std::move(start)};
}

}  // namespace quoravin
