// Directory buckets, one run: the route precheck of a GetObject signed with a directory session
// (the session loaded and its binding validated, then the directory rules) on buckets of 1k and
// 100k objects; CreateSession's issuance with 1k and 9k sessions stored; and a 4 KiB append to
// objects of 1 MiB and 16 MiB. Prints each figure and the ratios; the first two pairs should
// stay within 1.5x (nothing may grow with the bucket or the session store), the append's grows
// with the object by design (it rewrites it whole).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "iam_bench_state.hpp"
#include "models/s3/records.hpp"
#include "routes/s3/directory.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/directory/validator.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"

namespace {

namespace s3 = quoravin::services::s3;
using Clock = std::chrono::steady_clock;
const std::string kBucket = "bench--use1-az4--x-s3";
const std::string kRoot = "arn:aws:iam::123456789012:root";

// Microseconds per call of `once`, the median of 7 rounds of `per_round` calls.
template <class Once>
double median(int per_round, Once&& once) {
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < per_round; ++i) once();
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                         per_round);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

std::shared_ptr<s3::S3> directory_s3(std::int64_t objects) {
    auto service = std::shared_ptr<s3::S3>(s3::S3::with_limits(
        s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                           std::make_shared<s3::testing::MemoryCatalog>(),
                           std::make_shared<quoravin::services::ids::RandomIds>(),
                           std::make_shared<quoravin::services::clock::ManualClock>()),
        {}));
    service->directory().set_directory_config({{"use1-az4", "us-east-1"}});
    service->directory().create_directory_bucket(kBucket, "us-east-1", "use1-az4");
    if (objects > 0) {
        const auto read = service->bucket(kBucket);
        s3::Bucket filled = *read;
        quoravin::services::ids::SequentialIds ids;
        for (std::int64_t i = 0; i < objects; ++i) {
            quoravin::models::s3::Object object;
            object.blob = "blob-" + std::to_string(i);
            object.etag = "\"0\"";
            s3::objects::publish(filled, "photos/" + std::to_string(i) + ".jpg", object, ids);
        }
        service->state().commit(read.get(), &filled);
    }
    return service;
}

nlohmann::json scope(const s3::S3& service) {
    const auto record = service.bucket(kBucket);
    const auto facts = *s3::directory::metadata(*record);
    return {{"bucket", kBucket},
            {"bucket_arn", s3::directory::arn(service.account(), *record)},
            {"encryption", "AES256"},
            {"incarnation", facts.incarnation},
            {"mode", "ReadWrite"},
            {"region", "us-east-1"},
            {"zone", facts.zone}};
}

struct World {
    std::filesystem::path root;
    std::shared_ptr<s3::S3> service;
    std::shared_ptr<quoravin::services::iam::directory::Iam> iam;

    // The IAM catalog lives on /dev/shm where there is one, so that fsyncs do not hide the
    // processor's cost.
    explicit World(std::int64_t objects)
        : root((std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path()) /
               ("s3-directory-bench-" + std::to_string(objects) + "-" +
                std::to_string(::getpid()))) {
        std::filesystem::create_directories(root);
        service = directory_s3(objects);
        iam = quoravin::bench::sealed_iam(root);
        iam->sessions().set_directory_session_validator(
            std::make_shared<s3::directory::LocalDirectoryValidator>(service));
    }
    ~World() {
        iam.reset();
        std::filesystem::remove_all(root);
    }
};

double precheck(std::int64_t objects) {
    World world(objects);
    const quoravin::services::iam::authentication::VerifiedIdentity root{"", kRoot, "AKIAROOT"};
    const auto issued =
        world.iam->sessions().issue_directory_session(root, scope(*world.service), {});
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3express");
    request.region = quoravin::models::region::Region("us-east-1");
    request.method = "GET";
    const std::string key = "photos/" + std::to_string(objects / 2) + ".jpg";
    request.path = "/" + kBucket + "/" + key;
    request.headers["host"] = "127.0.0.1";
    request.headers["x-quoravin-verified-arn"] = kRoot;
    request.headers["x-quoravin-verified-access-key"] = issued.key;
    return median(2000, [&] {
        quoravin::routes::s3::directory::precheck(*world.service, world.iam.get(), request,
                                                  kBucket, key);
    });
}

double issuance(int stored) {
    World world(0);
    const auto live = quoravin::models::date_time::rfc3339(std::chrono::system_clock::now() +
                                                           std::chrono::hours(1));
    world.iam->catalog().transact([&](quoravin::services::iam::catalog::IamState& state) {
        for (int i = 0; i < stored; ++i) {
            state.sessions.put("ASIAFILL" + std::to_string(1'000'000 + i),
                               nlohmann::json{{"encrypted", "x"}, {"expires", live}});
        }
    });
    const quoravin::services::iam::authentication::VerifiedIdentity root{"", kRoot, "AKIAROOT"};
    const auto binding = scope(*world.service);
    // 7 rounds of 20 issuances stay below the limit of 10,000 from 9k.
    return median(20, [&] { world.iam->sessions().issue_directory_session(root, binding, {}); });
}

double append(std::uint64_t size) {
    const auto service = directory_s3(0);
    service->directory().append_directory_object({}, std::string(size, 'x'), kBucket, "log", 0, {});
    const std::string grow(4096, 'y');
    // Each append grows the object by 4 KiB; against 1 MiB and up that is noise.
    std::uint64_t offset = size;
    return median(5, [&] {
        service->directory().append_directory_object({}, grow, kBucket, "log", offset, {});
        offset += 4096;
    });
}

}  // namespace

int main(int argc, char** argv) {
    // One section alone when named ("issuance", "append"), for profiling.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "issuance") {
        std::printf("CreateSession issuance, 9k sessions stored %9.2f us\n", issuance(9000));
        return 0;
    }
    if (only == "append") {
        std::printf("4 KiB append to a 16 MiB object %9.2f us\n", append(16 << 20));
        return 0;
    }
    const double small = precheck(1000);
    const double large = precheck(100000);
    std::printf("GetObject directory precheck with session, 1k objects    %9.2f us\n", small);
    std::printf("GetObject directory precheck with session, 100k objects  %9.2f us\n", large);
    std::printf("  100k / 1k %.2f (%s 1.5x)\n", large / small, large / small <= 1.5 ? "within" : "OVER");
    const double few = issuance(1000);
    const double many = issuance(9000);
    std::printf("CreateSession issuance, 1k sessions stored               %9.2f us\n", few);
    std::printf("CreateSession issuance, 9k sessions stored               %9.2f us\n", many);
    std::printf("  9k / 1k %.2f (%s 1.5x)\n", many / few, many / few <= 1.5 ? "within" : "OVER");
    const double mib = append(1 << 20);
    const double sixteen = append(16 << 20);
    std::printf("4 KiB append to a 1 MiB object                           %9.2f us\n", mib);
    std::printf("4 KiB append to a 16 MiB object                          %9.2f us\n", sixteen);
    std::printf("  16 MiB / 1 MiB %.2f (the whole object is rewritten)\n", sixteen / mib);
    return 0;
}
