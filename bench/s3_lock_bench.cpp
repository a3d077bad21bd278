// S3 Object Lock through the S3 service, one run, on the real catalog and sealed store
// (bench/s3_bench_state.hpp). First PutObject of 4 KiB into a bucket whose default retention
// dates every new version beside the same into a plain versioned bucket, with their ratio. Then
// the delete guard: a permanent delete of a retained version, refused, in Object Lock buckets of
// 1,000 and of 100,000 versions (one per key); the two must stay within 1.5 times (in processor
// time; the exit status says whether they did). Times are the best of three runs.
//
//   build-bench/bench/s3_lock_bench
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "per_call.hpp"
#include "s3_bench_state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/protection.hpp"

namespace {

using namespace quoravin;
using services::s3::S3;

using bench::Cost;
using bench::per_call_ms;

const std::string kVersioned =
    "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>";

// An Object Lock bucket `name` of `count` keys, each one version retained for a day.
void fill_locked(S3& s3, const std::string& name, std::size_t count) {
    services::s3::Bucket bucket;
    bucket.name = name;
    bucket.region = "us-east-1";
    bucket.settings["versioning"] = kVersioned;
    bucket.settings[services::s3::protection::kObjectLockSetting] =
        services::s3::protection::kMinimalConfiguration;
    const std::string blob = s3.ids().uuid();
    s3.blob_store().put(blob, "");
    for (std::size_t n = 0; n < count; ++n) {
        models::s3::Object version = *bench::record(s3, blob, 0);
        version.version_id = "v" + std::to_string(n);
        version.sequence = 1;
        version.retention_mode = "GOVERNANCE";
        version.retain_until = s3.clock().now() + std::chrono::hours(24);
        auto sealed = models::s3::seal(std::move(version));
        const std::string key = "key-" + std::to_string(n);
        bucket.objects.insert_or_assign(key, sealed);
        bucket.versions.insert_or_assign(key, models::s3::VersionList{sealed});
    }
    auto gate = s3.state().gate(name);
    std::lock_guard lock(*gate);
    s3.state().commit(nullptr, &bucket);
}

Cost refused_deletes(S3& s3, const std::string& bucket, std::size_t count) {
    return per_call_ms(3, 20000, [&](int i) {
        const auto n = (static_cast<std::size_t>(i) * 7919) % count;
        try {
            s3.objects().delete_version_checked(bucket, "key-" + std::to_string(n),
                                                "v" + std::to_string(n), false, std::nullopt);
            std::abort();
        } catch (const models::error::AwsError&) {
        }
    });
}

}  // namespace

int main() {
    const auto root = bench::bench_root();
    int status = 0;
    {
        auto s3 = bench::open_state(root);
        s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting("plain", "versioning", kVersioned);
        s3->bucket_settings().create_bucket_with_acl("locked", "us-east-1", std::nullopt, true);
        s3->bucket_settings().put_setting(
            "locked", "object-lock",
            "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>"
            "<Rule><DefaultRetention><Mode>GOVERNANCE</Mode><Days>1</Days>"
            "</DefaultRetention></Rule></ObjectLockConfiguration>");
        const std::string body(4096, 'b');
        const auto [plain, locked] = bench::alternated(
            3, 300,
            [&](int i) {
                s3->objects().put_object("plain", "k" + std::to_string(i % 50), body, {}, {});
            },
            [&](int i) {
                s3->objects().put_object("locked", "k" + std::to_string(i % 50), body, {}, {});
            });
        fmt::print("PutObject 4 KiB, plain versioned bucket: {:.4f} ms ({:.4f} ms cpu)\n",
                   plain.wall, plain.cpu);
        fmt::print("PutObject 4 KiB, default retention:      {:.4f} ms ({:.4f} ms cpu), ratio "
                   "{:.2f} ({:.2f} cpu)\n",
                   locked.wall, locked.cpu, locked.wall / plain.wall, locked.cpu / plain.cpu);

        fill_locked(*s3, "guard-small", 1000);
        fill_locked(*s3, "guard-large", 100000);
        const auto small = refused_deletes(*s3, "guard-small", 1000);
        const auto large = refused_deletes(*s3, "guard-large", 100000);
        const double ratio = large.cpu / small.cpu;
        fmt::print("delete guard, 1k versions:   {:.4f} ms ({:.4f} ms cpu)\n", small.wall,
                   small.cpu);
        fmt::print("delete guard, 100k versions: {:.4f} ms ({:.4f} ms cpu), ratio {:.2f} cpu\n",
                   large.wall, large.cpu, ratio);
        if (ratio > 1.5) {
            fmt::print("the guard grows with the bucket: {:.2f} > 1.5\n", ratio);
            status = 1;
        }
    }
    std::filesystem::remove_all(root);
    return status;
}
