// The request-side work of one GetObject on buckets of 1k and of 100k objects: classification,
// the permission targets, the request's condition keys and the lookup of the addressed record;
// then the endpoint's prechecks and its authorization hook, on an S3 service holding the bucket.
// None of it may grow with the bucket (no step copies or walks it), so both sizes should run
// within 1.5x of each other; the 1k figure is the reference. Then the preparation and prechecks of
// a GetObject of a 4 KiB object through an access point's alias beside the same GET on the bucket,
// with 1k and 100k access points stored: the alias is found in the state's index, so both sizes
// should run within 1.5x of each other, and the bucket's GET should not notice the access points.
// Last, the same GET through a multi-region access point's host beside the GET on its member
// bucket, each iteration one request (its member chosen, and its route probed, once); the ratio
// of the two is printed as the counter "ratio"; and the same for a GET through an Outposts access
// point's host name on its Outposts bucket (route check, admission, one probe per request); then
// the route's probe alone. Apart, a ListBuckets page from the middle of 1k and of 100k buckets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "loopback_route.hpp"
#include "models/s3/operation.hpp"
#include "models/s3/records.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/buckets.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3control/requests.hpp"
#include "routes/s3control/table.hpp"
#include "services/context/context.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/listing.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/outposts_storage.hpp"
#include "services/s3/request_keys.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3control/regional/reachable.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"

namespace {

namespace s3 = quoravin::services::s3;
using quoravin::models::s3::Bucket;

Bucket filled(std::int64_t count) {
    Bucket bucket;
    bucket.name = "bench";
    bucket.region = "us-east-1";
    quoravin::services::ids::SequentialIds ids;
    for (std::int64_t i = 0; i < count; ++i) {
        quoravin::models::s3::Object object;
        object.blob = "blob-" + std::to_string(i);
        object.etag = "\"0\"";
        s3::objects::publish(bucket, "photos/" + std::to_string(i) + ".jpg", object, ids);
    }
    return bucket;
}

quoravin::AwsRequest get_object(std::int64_t count) {
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3");
    request.region = quoravin::models::region::Region("us-east-1");
    request.method = "GET";
    request.path = "/bench/photos/" + std::to_string(count / 2) + ".jpg";
    request.headers["host"] = "127.0.0.1";
    request.headers["x-quoravin-peer-ip"] = "127.0.0.1";
    request.headers["x-quoravin-verified-arn"] = "arn:aws:iam::000000000000:root";
    return request;
}

// An S3 service whose one bucket holds `count` objects, and its endpoint.
struct Served {
    explicit Served(std::int64_t count)
        : service(s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                     std::make_shared<s3::testing::MemoryCatalog>(),
                                     std::make_shared<quoravin::services::ids::RandomIds>(),
                                     std::make_shared<quoravin::services::clock::ManualClock>())),
          endpoint(service) {
        const auto bucket = filled(count);
        service->state().commit(nullptr, &bucket);
    }
    std::shared_ptr<s3::S3> service;
    quoravin::routes::s3::S3Endpoint endpoint;
};

// A ListBuckets page of 100 from the middle of an account's `count` buckets, by its continuation
// token: a seek in the bucket map, so both sizes should run within 1.5x of each other.
void ListBucketsPage(benchmark::State& state) {
    const auto count = state.range(0);
    // Room for the buckets past the default bound of 1,000.
    quoravin::models::config::S3Limits limits;
    limits.max_buckets = static_cast<std::uint64_t>(count);
    auto service = s3::S3::with_limits(
        s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                           std::make_shared<s3::testing::MemoryCatalog>(),
                           std::make_shared<quoravin::services::ids::RandomIds>(),
                           std::make_shared<quoravin::services::clock::ManualClock>()),
        limits);
    for (std::int64_t n = 0; n < count; ++n) {
        Bucket bucket;
        bucket.name = fmt::format("bucket-{:06}", n);
        bucket.region = "us-east-1";
        service->state().commit(nullptr, &bucket);
    }
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3");
    request.region = quoravin::models::region::Region("us-east-1");
    request.method = "GET";
    request.path = "/";
    request.headers["host"] = "127.0.0.1";
    request.query = {{"max-buckets", "100"},
                     {"continuation-token",
                      s3::listing::encode_bucket_token("000000000000", "", "",
                                                       fmt::format("bucket-{:06}", count / 2))}};
    for (auto _ : state) {
        auto page = quoravin::routes::s3::buckets::all(*service, request);
        benchmark::DoNotOptimize(page);
    }
}

void GetObjectPrecheck(benchmark::State& state) {
    const Served served(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string key = request.path.substr(std::string("/bench/").size());
    for (auto _ : state) served.endpoint.precheck(request, "bench", key);
}

void GetObjectAuthorization(benchmark::State& state) {
    const Served served(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string resource = "arn:aws:s3:::" + request.path.substr(1);
    for (auto _ : state) {
        auto decided = served.endpoint.authorization(request, "s3:GetObject", resource);
        benchmark::DoNotOptimize(decided);
    }
}

void GetObjectFront(benchmark::State& state) {
    const auto bucket = filled(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string key = request.path.substr(std::string("/bench/").size());
    for (auto _ : state) {
        const auto operation = quoravin::models::s3::operation::classify(request);
        auto targets = quoravin::routes::s3::actions::targets(request);
        s3::request_keys::Context context;
        s3::request_keys::add_fixed(context, "000000000000");
        s3::request_keys::add_keys(context, quoravin::routes::s3::request_facts(request).keys);
        const auto& record = s3::objects::select(bucket, key, std::nullopt);
        benchmark::DoNotOptimize(operation);
        benchmark::DoNotOptimize(targets);
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(record);
    }
}

constexpr const char* fronted_alias = "pics-00000000000040008000000000000001-s3alias";

// A bucket of 1k objects behind an endpoint whose S3 Control holds `points` access points, the
// first of them "pics" on the bucket.
struct Fronted {
    explicit Fronted(std::int64_t points) : served(1000) {
        nlohmann::json records = nlohmann::json::object();
        for (std::int64_t n = 0; n < points; ++n) {
            const auto name = n == 0 ? std::string("pics") : "ap" + std::to_string(n);
            records["us-east-1/" + name] = {
                {"Name", name},
                {"Region", "us-east-1"},
                {"Bucket", "bench"},
                {"AccessPointArn", "arn:aws:s3:us-east-1:000000000000:accesspoint/" + name},
                {"Alias", n == 0 ? std::string(fronted_alias)
                                 : name + "-" + std::to_string(100000000 + n) + "-s3alias"},
                {"PublicAccessBlockConfiguration", {{"RestrictPublicBuckets", true}}}};
        }
        directory = std::filesystem::temp_directory_path() /
                    ("quoravin-front-bench-" + std::to_string(points));
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        control = std::make_shared<quoravin::services::s3control::S3Control>(
            "000000000000", std::make_shared<quoravin::services::clock::ManualClock>(),
            "000000000000/s3control");
        control->with_buckets([service = served.service](const std::string& name) {
            return service->bucket(name)->region;
        });
        control->start(
            std::make_shared<quoravin::clients::catalog::MemorySnapshotStore>(
                true, nlohmann::json{{"account", "000000000000"},
                                     {"schema", 1},
                                     {"state", {{"access_points", std::move(records)}}}}),
            std::make_shared<quoravin::clients::catalog::ChangeLog>(
                directory, "s3control", "000000000000/s3control", nullptr,
                quoravin::clients::catalog::ChangeLog::Options{}));
        served.endpoint.with_control(control);
    }
    ~Fronted() {
        control->stop();
        std::filesystem::remove_all(directory);
    }
    Served served;
    std::shared_ptr<quoravin::services::s3control::S3Control> control;
    std::filesystem::path directory;
};

// Preparation (the alias becomes the bucket) and the prechecks of one GET.
void fronted_get(benchmark::State& state, const std::string& first_segment) {
    const Fronted fronted(state.range(0));
    auto request = get_object(1000);
    request.path = "/" + first_segment + "/photos/500.jpg";
    // The resolution index is built once per published state, at its first lookup: build it
    // before timing so that the figures are those of every later request.
    {
        auto warm = request;
        fronted.served.endpoint.prepare_request(warm);
    }
    for (auto _ : state) {
        auto prepared = request;
        fronted.served.endpoint.prepare_request(prepared);
        fronted.served.endpoint.precheck(prepared, "bench", "photos/500.jpg");
        benchmark::DoNotOptimize(prepared);
    }
}

void GetObjectThroughAlias(benchmark::State& state) { fronted_get(state, fronted_alias); }
void GetObjectOnBucketBesideAccessPoints(benchmark::State& state) { fronted_get(state, "bench"); }

constexpr const char* bench_mrap_alias = "0123456789abcdef0123456789abcdef.mrap";

using BenchRoute = quoravin::bench::LoopbackRoute;

// Starts `control` on a document holding `state`, its log in a fresh `directory`.
void start_control(quoravin::services::s3control::S3Control& control,
                   const std::filesystem::path& directory, nlohmann::json state) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    control.start(std::make_shared<quoravin::clients::catalog::MemorySnapshotStore>(
                      true,
                      nlohmann::json{
                          {"account", "000000000000"}, {"schema", 1}, {"state", std::move(state)}}),
                  std::make_shared<quoravin::clients::catalog::ChangeLog>(
                      directory, "s3control", "000000000000/s3control", nullptr,
                      quoravin::clients::catalog::ChangeLog::Options{}));
}

// The bucket of 1k objects as the one member of an MRAP in its region.
struct MultiRegion {
    MultiRegion() : served(1000) {
        const std::string arn =
            std::string("arn:aws:s3::000000000000:accesspoint/") + bench_mrap_alias;
        nlohmann::json records = {
            {arn,
             {{"Kind", "mrap"},
              {"Name", "bench-mrap"},
              {"Alias", bench_mrap_alias},
              {"Arn", arn},
              {"Status", "READY"},
              {"Routes",
               {{{"Bucket", "bench"}, {"Region", "us-east-1"}, {"TrafficDialPercentage", 100}}}}}}};
        directory = std::filesystem::temp_directory_path() / "quoravin-front-bench-mrap";
        control = std::make_shared<quoravin::services::s3control::S3Control>(
            "000000000000", std::make_shared<quoravin::services::clock::ManualClock>(),
            "000000000000/s3control");
        quoravin::models::config::LocalRegionalConfig config;
        config.regions["us-east-1"].origin = "http://127.0.0.1:" + std::to_string(route.port);
        control->with_regional_provider(config);
        control->mraps().install_member_buckets(
            [service = served.service](const std::string& name) {
                return quoravin::services::s3control::mrap::MemberBucket{
                    name, service->bucket(name)->region, false};
            });
        control->with_buckets([service = served.service](const std::string& name) {
            return service->bucket(name)->region;
        });
        start_control(*control, directory, {{"regional", std::move(records)}});
        served.endpoint.with_control(control);
    }
    ~MultiRegion() {
        control->stop();
        std::filesystem::remove_all(directory);
    }
    BenchRoute route;
    Served served;
    std::shared_ptr<quoravin::services::s3control::S3Control> control;
    std::filesystem::path directory;
};

// Preparation and prechecks of one request, in a request context of its own.
void one_request(const quoravin::routes::s3::S3Endpoint& endpoint,
                 const quoravin::AwsRequest& request, std::int64_t number,
                 const std::string& bucket = "bench") {
    const quoravin::services::context::ContextScope scope(
        {.request_id = "bench-" + std::to_string(number), .lineage = {}, .region = "us-east-1"});
    auto prepared = request;
    endpoint.prepare_request(prepared);
    endpoint.precheck(prepared, bucket, "photos/500.jpg");
    benchmark::DoNotOptimize(prepared);
}

void GetObjectThroughMrapBesideMemberBucket(benchmark::State& state) {
    const MultiRegion fronted;
    auto through = get_object(1000);
    through.path = "/photos/500.jpg";
    through.headers["host"] = std::string(bench_mrap_alias) + ".s3.localhost";
    auto direct = get_object(1000);
    direct.path = "/bench/photos/500.jpg";
    // Request ids stay unique across the runs of this process: a request's memo of probes and
    // members belongs to its id.
    static std::int64_t number = 0;
    one_request(fronted.served.endpoint, through, number++);
    std::chrono::nanoseconds mrap{0};
    std::chrono::nanoseconds bucket{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            one_request(fronted.served.endpoint, through, number++);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        one_request(fronted.served.endpoint, direct, number++);
        bucket += std::chrono::steady_clock::now() - middle;
        mrap += middle - start;
        fronted.route.drain();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["mrap_ns"] = static_cast<double>(mrap.count()) / iterations;
    state.counters["bucket_ns"] = static_cast<double>(bucket.count()) / iterations;
    state.counters["ratio"] = static_cast<double>(mrap.count()) /
                              static_cast<double>(std::max<std::int64_t>(bucket.count(), 1));
}

constexpr const char* bench_outpost = "op-0123456789abcdef0";

// The bucket of 1k objects beside an Outposts bucket holding a 4 KiB object, reached through its
// access point on the Outpost's host name; the Outpost's route is a loopback listener.
struct OutpostsFronted {
    OutpostsFronted() : served(1000) {
        directory = std::filesystem::temp_directory_path() / "quoravin-front-bench-outposts";
        control = std::make_shared<quoravin::services::s3control::S3Control>(
            "000000000000", std::make_shared<quoravin::services::clock::ManualClock>(),
            "000000000000/s3control");
        quoravin::models::config::LocalOutpost outpost;
        outpost.region = "us-east-1";
        outpost.owner_account = "000000000000";
        outpost.capacity_bytes = 1 << 30;
        outpost.vpc_id = "vpc-1";
        outpost.subnet_id = "subnet-1";
        outpost.security_group_id = "sg-1";
        outpost.cidr_block = "127.0.0.0/8";
        outpost.route.origin = "http://127.0.0.1:" + std::to_string(route.port);
        quoravin::models::config::LocalRegionalConfig config;
        config.outposts[bench_outpost] = outpost;
        control->with_regional_provider(config);
        control->outposts().install_storage(
            std::make_shared<quoravin::services::s3::S3OutpostsStorage>(served.service));
        control->with_buckets([service = served.service](const std::string& name) {
            return service->bucket(name)->region;
        });
        start_control(*control, directory, nlohmann::json::object());
        quoravin::routes::s3control::answer_outposts(
            control->components(), "CreateEndpoint",
            {{"OutpostId", bench_outpost}, {"SubnetId", "subnet-1"}, {"SecurityGroupId", "sg-1"}},
            "us-east-1");
        const auto arn = quoravin::routes::s3control::answer(
                             control->components(), "CreateBucket",
                             {{"Bucket", "pics"}, {"OutpostId", bench_outpost}}, "us-east-1")
                             .at("BucketArn")
                             .get<std::string>();
        control->outposts().create_access_point(
            quoravin::routes::s3control::decoded<
                quoravin::services::s3control::CreateOutpostsAccessPoint>(
                {{"Bucket", arn}, {"Name", "ap1"}, {"VpcConfiguration", {{"VpcId", "vpc-1"}}}}),
            "us-east-1");
        backing = control->outposts().bucket_record(arn)->at("BackingBucket").get<std::string>();
        served.service->objects().put_object(backing, "photos/500.jpg", std::string(4096, 'x'), {},
                                             {});
        route.drain();
        served.endpoint.with_control(control);
    }
    ~OutpostsFronted() {
        control->stop();
        std::filesystem::remove_all(directory);
    }
    BenchRoute route;
    Served served;
    std::shared_ptr<quoravin::services::s3control::S3Control> control;
    std::filesystem::path directory;
    std::string backing;
};

void GetObjectThroughOutpostsBesideBucket(benchmark::State& state) {
    const OutpostsFronted fronted;
    auto through = get_object(1000);
    through.service = quoravin::ServiceName("s3-outposts");
    through.path = "/photos/500.jpg";
    through.headers["host"] =
        std::string("ap1-000000000000.") + bench_outpost + ".s3-outposts.us-east-1.amazonaws.com";
    const auto direct = get_object(1000);
    static std::int64_t number = 1000000000;
    std::chrono::nanoseconds outposts{0};
    std::chrono::nanoseconds bucket{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            one_request(fronted.served.endpoint, through, number++, fronted.backing);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        const auto middle = std::chrono::steady_clock::now();
        one_request(fronted.served.endpoint, direct, number++);
        bucket += std::chrono::steady_clock::now() - middle;
        outposts += middle - start;
        fronted.route.drain();
    }
    const auto iterations = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["outposts_ns"] = static_cast<double>(outposts.count()) / iterations;
    state.counters["bucket_ns"] = static_cast<double>(bucket.count()) / iterations;
    state.counters["ratio"] = static_cast<double>(outposts.count()) /
                              static_cast<double>(std::max<std::int64_t>(bucket.count(), 1));
}

// The probe of a local route alone, each in a request of its own: what every GET through an
// Outposts or a multi-region access point pays for its route, beside the rows above.
void ProbeLocalRoute(benchmark::State& state) {
    const BenchRoute route;
    const auto origin = "http://127.0.0.1:" + std::to_string(route.port);
    std::int64_t number = 0;
    for (auto _ : state) {
        const quoravin::services::context::ContextScope scope(
            {.request_id = "probe-" + std::to_string(number),
             .lineage = {},
             .region = "us-east-1"});
        quoravin::services::s3control::regional::reachable(origin);
        // The listener's backlog holds the probes' connections until it is drained.
        if (++number % 1024 == 0) {
            state.PauseTiming();
            route.drain();
            state.ResumeTiming();
        }
    }
}

BENCHMARK(GetObjectThroughOutpostsBesideBucket);
BENCHMARK(ProbeLocalRoute);
BENCHMARK(GetObjectThroughMrapBesideMemberBucket);
BENCHMARK(GetObjectOnBucketBesideAccessPoints)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectThroughAlias)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectFront)->Arg(1000)->Arg(100000);
BENCHMARK(ListBucketsPage)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectPrecheck)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectAuthorization)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
