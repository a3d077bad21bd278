// S3 Control's two hot paths, each service started on a stored document and a sealed change log
// as the server starts it: a tag change of one access point record (durable), among 1,000 and
// among 100,000 records; and `account_public_flag`, which S3 asks several times per request,
// beside a bare load of the published snapshot. The sizes are measured in turns within one run,
// so that a loaded machine weighs on each alike. Prints the cost of each and the ratios: the
// large store must stay within 1.5 times the small one; exits 1 otherwise. Then the multi-region
// access point catalog: one CreateMultiRegionAccessPoint and the describe that completes it, among
// 1,000 and among 9,600 MRAPs (near the regional quota of 10,000 records); its member's route is a
// loopback listener. Printed the same way; the large catalog must stay within 1.5 times the small.
#include <fmt/format.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/protection.hpp"
#include "loopback_route.hpp"
#include "models/request.hpp"
#include "per_call.hpp"
#include "routes/s3control/table.hpp"
#include "services/clock/clock.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/memory_snapshot_store.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
using services::s3control::S3Control;
namespace fs = std::filesystem;

constexpr int turns = 5;
constexpr const char* bench_account = "123456789012";
constexpr const char* bench_name_space = "123456789012/s3control";

std::shared_ptr<const clients::catalog::protection::SecretProtector> bench_protector() {
    static const auto made = [] {
        std::array<unsigned char, 32> key{};
        key.fill(7);
        return clients::catalog::protection::SecretProtector::from_key(key);
    }();
    return made;
}

std::string point_arn(int n) {
    return fmt::format("arn:aws:s3:us-east-1:{}:accesspoint/ap{:06}", bench_account, n);
}

// `points` access point records, each with two tags, and the account public access block.
struct Stored {
    Stored(int points, const fs::path& directory) : points(points) {
        json records = json::object();
        for (int n = 0; n < points; ++n) {
            records[fmt::format("us-east-1/ap{:06}", n)] = {
                {"AccessPointArn", point_arn(n)},
                {"Bucket", fmt::format("bucket-{}", n % 100)},
                {"Name", fmt::format("ap{:06}", n)},
                {"Tags", {{{"Key", "team"}, {"Value", "bench"}}, {{"Key", "n"}, {"Value", "0"}}}}};
        }
        json settings = {{"public_access_block",
                          {{"BlockPublicAcls", true},
                           {"BlockPublicPolicy", false},
                           {"IgnorePublicAcls", false},
                           {"RestrictPublicBuckets", false}}}};
        fs::create_directories(directory);
        service = std::make_shared<S3Control>(
            bench_account, std::make_shared<services::clock::SystemClock>(), bench_name_space);
        service->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(
                true,
                json{{"account", bench_account},
                     {"schema", 1},
                     {"state",
                      {{"access_points", std::move(records)}, {"settings", std::move(settings)}}}}),
            std::make_shared<clients::catalog::ChangeLog>(directory, "s3control", bench_name_space,
                                                          bench_protector(),
                                                          clients::catalog::ChangeLog::Options{}));
    }

    double tag(int rounds) {
        const models::request::AwsRequest request;
        return bench::per_call_ns(rounds, [&](int i) {
            routes::s3control::execute_request(
                *service, request, "TagResource",
                {{"AccountId", bench_account},
                 {"ResourceArn", point_arn((i * 7919) % points)},
                 {"Tags", {{{"Key", "n"}, {"Value", std::to_string(i)}}}}});
        });
    }

    double flag(int rounds) {
        int set = 0;
        const double spent = bench::per_call_ns(
            rounds, [&](int) { set += service->account_public_flag("BlockPublicAcls"); });
        if (set != rounds) std::abort();
        return spent;
    }

    double snapshot(int rounds) {
        std::size_t seen = 0;
        const double spent =
            bench::per_call_ns(rounds, [&](int) { seen += service->snapshot()->members.size(); });
        if (seen == 0) std::abort();
        return spent;
    }

    int points;
    std::shared_ptr<S3Control> service;
};

using Route = quoravin::bench::LoopbackRoute;

// `count` MRAPs with one member each in us-west-2, served by `route`.
struct Catalog {
    Catalog(int count, const Route& route, const fs::path& directory) {
        json records = json::object();
        for (int n = 0; n < count; ++n) {
            const auto alias = fmt::format("{:032x}.mrap", n);
            const auto arn = fmt::format("arn:aws:s3::{}:accesspoint/{}", bench_account, alias);
            records[arn] = {{"Kind", "mrap"},
                            {"Name", fmt::format("stored-{:06}", n)},
                            {"Alias", alias},
                            {"Arn", arn},
                            {"Status", "READY"},
                            {"Routes",
                             {{{"Bucket", "member"},
                               {"Region", "us-west-2"},
                               {"TrafficDialPercentage", 100}}}}};
        }
        fs::create_directories(directory);
        service = std::make_shared<S3Control>(
            bench_account, std::make_shared<services::clock::SystemClock>(), bench_name_space);
        models::config::LocalRegionalConfig config;
        config.regions["us-west-2"].origin = "http://127.0.0.1:" + std::to_string(route.port);
        service->with_regional_provider(config);
        service->mraps().install_member_buckets([](const std::string& name) {
            return services::s3control::mrap::MemberBucket{name, "us-west-2", false};
        });
        service->start(std::make_shared<clients::catalog::MemorySnapshotStore>(
                           true, json{{"account", bench_account},
                                      {"schema", 1},
                                      {"state", {{"regional", std::move(records)}}}}),
                       std::make_shared<clients::catalog::ChangeLog>(
                           directory, "s3control", bench_name_space, bench_protector(),
                           clients::catalog::ChangeLog::Options{}));
    }

    // One create and the describe that completes it, under a name of its own.
    double create(int rounds) {
        return bench::per_call_ns(rounds, [&](int) {
            const auto name = fmt::format("bench-{}", made++);
            const auto token =
                routes::s3control::answer(
                    service->components(), "CreateMultiRegionAccessPoint",
                    {{"AccountId", bench_account},
                     {"ClientToken", name},
                     {"Details", {{"Name", name}, {"Regions", {{{"Bucket", "member"}}}}}}},
                    "us-west-2")
                    .at("RequestTokenARN")
                    .get<std::string>();
            const auto described = routes::s3control::answer(
                service->components(), "DescribeMultiRegionAccessPointOperation",
                {{"AccountId", bench_account}, {"RequestTokenARN", token}}, "us-west-2");
            if (described.at("AsyncOperation").at("RequestStatus") != "SUCCEEDED") std::abort();
        });
    }

    std::shared_ptr<S3Control> service;
    int made = 0;
};

}  // namespace

int main() {
    const auto root = fs::temp_directory_path() / fmt::format("s3control-bench-{}", ::getpid());
    bool within = true;
    {
        Stored few(1'000, root / "a");
        Stored many(100'000, root / "b");
        double small = 0;
        double large = 0;
        double flag = 0;
        double snapshot = 0;
        for (int turn = 0; turn < turns; ++turn) {
            small += few.tag(200);
            large += many.tag(200);
            flag += many.flag(200'000);
            snapshot += many.snapshot(200'000);
        }
        const double ratio = large / small;
        std::printf("%-50s %10.0f ns %10.0f ns  x%.2f\n", "TagResource, 1,000 vs 100,000 records",
                    small / turns, large / turns, ratio);
        std::printf("%-50s %10.1f ns %10.1f ns  x%.2f\n",
                    "account_public_flag vs a bare snapshot load", flag / turns, snapshot / turns,
                    flag / snapshot);
        within = ratio <= 1.5;
    }
    {
        const Route route;
        Catalog few(1'000, route, root / "c");
        Catalog many(9'600, route, root / "d");
        double small = 0;
        double large = 0;
        for (int turn = 0; turn < turns; ++turn) {
            small += few.create(60);
            large += many.create(60);
            route.drain();
        }
        const double ratio = large / small;
        std::printf("%-50s %10.0f ns %10.0f ns  x%.2f\n",
                    "MRAP create + describe, 1,000 vs 9,600 MRAPs", small / turns, large / turns,
                    ratio);
        within = within && ratio <= 1.5;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return within ? 0 : 1;
}
