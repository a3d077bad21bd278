// The report worker at 1k and 100k objects in the same run: a whole pass with nothing due (an
// inventory already produced this period and an intelligent-tiering configuration whose
// versions are all INTELLIGENT_TIERING, eligible and not yet idle long enough), the tiering
// step alone, and a pass over a bucket with a metadata table configuration and nothing changed;
// each should cost the same in both buckets. PutObject into buckets whose metadata journal
// holds 10 and 10,000 rows beside one without a configuration, with the ratios (the long journal's
// to the short one's within 1.5x: a commit writes the rows it adds, not the journal). Then a
// GetObject of an INTELLIGENT_TIERING object beside one of a STANDARD object, with what the
// request's thread pays for the last-access stamp (handed to the background) and the ratio of the
// two. The real catalog and the real sealed store run on /dev/shm (else QUORAVIN_BENCH_DIR).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "s3_bench_state.hpp"
#include "services/background/background.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/state.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_reports_provider.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;
using nlohmann::json;

class AllowArchive final : public services::s3::role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

// A bucket "tiered" of `count` INTELLIGENT_TIERING versions of 128 KiB (as their records say),
// beside an empty bucket "dst", with an inventory and a tiering configuration stored and a first
// pass run, so that nothing is due afterwards.
std::shared_ptr<S3> tiered(std::size_t count) {
    static Roots made;
    auto& root = made.paths[count];
    if (root.empty()) {
        root = bench_root();
        auto s3 = open_state(root);
        Bucket bucket;
        bucket.name = "tiered";
        bucket.region = "us-east-1";
        for (std::size_t n = 0; n < count; ++n) {
            const std::string blob = s3->ids().uuid();
            s3->blob_store().put(blob, "");
            models::s3::Object object = *record(*s3, blob, 131'072);
            object.headers["x-amz-storage-class"] = "INTELLIGENT_TIERING";
            bucket.objects.insert_or_assign("key-" + std::to_string(n),
                                            models::s3::seal(std::move(object)));
        }
        s3->state().commit(nullptr, &bucket);
        s3->bucket_settings().create_bucket_with_acl("dst", "us-east-1", {});
    }
    std::shared_ptr<S3> s3 = open_state(root);
    s3->reports().set_reports_provider(std::make_shared<services::s3::testing::RecordingReports>());
    s3->archive().set_archive_authorizer(std::make_shared<AllowArchive>());
    s3->reports().configure_report(
        "tiered", "inventory", "daily",
        {{"Id", "daily"},
         {"IsEnabled", true},
         {"IncludedObjectVersions", "Current"},
         {"Filter", {{"Prefix", "none/"}}},
         {"Schedule", {{"Frequency", "Daily"}}},
         {"Destination",
          {{"S3BucketDestination", {{"Bucket", "arn:aws:s3:::dst"}, {"Format", "CSV"}}}}}});
    s3->reports().configure_report(
        "tiered", "tiering", "t",
        {{"Id", "t"},
         {"Status", "Enabled"},
         {"Tierings", {{{"AccessTier", "ARCHIVE_ACCESS"}, {"Days", 90}}}}});
    s3->report_worker().reconcile_reports(100);
    return s3;
}

void BM_ReportPassNothingDue(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto s3 = tiered(count);
    for (auto _ : state) benchmark::DoNotOptimize(s3->report_worker().reconcile_reports(100));
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_ReportPassNothingDue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TieringStepNothingDue(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto s3 = tiered(count);
    const auto bucket = s3->bucket("tiered");
    const auto reports = services::s3::reports::state(*bucket);
    const auto& configuration = reports.configs.at("tiering").at("t");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            s3->report_worker().reconcile_tiering(bucket, reports, "t", configuration, 100));
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_TieringStepNothingDue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A bucket "meta" of `count` objects with a journal-only metadata configuration and a first pass
// run, so that nothing changed afterwards.
std::shared_ptr<S3> metadata_bucket(std::size_t count) {
    static Roots made;
    auto& root = made.paths[count];
    if (root.empty()) {
        root = bench_root();
        auto s3 = open_state(root);
        Bucket bucket;
        bucket.name = "meta";
        bucket.region = "us-east-1";
        for (std::size_t n = 0; n < count; ++n) {
            const std::string blob = s3->ids().uuid();
            s3->blob_store().put(blob, "");
            bucket.objects.insert_or_assign("key-" + std::to_string(n), record(*s3, blob, 1024));
        }
        s3->state().commit(nullptr, &bucket);
    }
    std::shared_ptr<S3> s3 = open_state(root);
    s3->reports().set_reports_provider(std::make_shared<services::s3::testing::RecordingReports>());
    try {
        s3->reports().configure_metadata(
            "meta", "v1",
            {{"S3TablesDestination",
              {{"TableBucketArn", "arn:aws:s3tables:us-east-1:000000000000:bucket/tb"},
               {"TableName", "journal"}}}});
    } catch (const AwsError&) {
        // Configured by an earlier run over the same directory.
    }
    s3->report_worker().reconcile_reports(100);
    return s3;
}

void BM_MetadataPassNothingChanged(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto s3 = metadata_bucket(count);
    for (auto _ : state) benchmark::DoNotOptimize(s3->report_worker().reconcile_reports(100));
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_MetadataPassNothingChanged)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// PutObject into "plain" (no metadata configuration) beside "j10" and "j10000", whose journals
// hold that many rows (each put adds one more).
void BM_PutObjectBesideJournals(benchmark::State& state) {
    static Roots made;
    auto& root = made.paths[0];
    if (root.empty()) root = bench_root();
    std::shared_ptr<S3> s3 = open_state(root);
    s3->reports().set_reports_provider(std::make_shared<services::s3::testing::RecordingReports>());
    const json destination = {
        {"S3TablesDestination",
         {{"TableBucketArn", "arn:aws:s3tables:us-east-1:000000000000:bucket/tb"},
          {"TableName", "journal"}}}};
    // Each run of the function finds the buckets of the one before.
    const auto made_once = [](const auto& step) {
        try {
            step();
        } catch (const AwsError&) {
        }
    };
    made_once([&] { s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", {}); });
    for (const std::size_t rows : {std::size_t{10}, std::size_t{10000}}) {
        const std::string name = "j" + std::to_string(rows);
        made_once([&] { s3->bucket_settings().create_bucket_with_acl(name, "us-east-1", {}); });
        made_once([&] { s3->reports().configure_metadata(name, "v1", destination); });
        s3->state().update(name, [&](Bucket& working) {
            auto held = services::s3::reports::state(working);
            held.journal.assign(rows, json{{"bucket", name},
                                           {"event_type", "UPSERT"},
                                           {"key", "k"},
                                           {"recorded_at", "2026-01-01T00:00:00+00:00"}});
            services::s3::reports::save(working, held);
        });
    }
    const std::string body(1024, 'b');
    const auto put = [&](const std::string& bucket, std::size_t n) {
        const auto began = std::chrono::steady_clock::now();
        s3->objects().put_object(bucket, "key-" + std::to_string(n), body, {}, {});
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
            .count();
    };
    double plain_us = 0;
    double small_us = 0;
    double large_us = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        plain_us += put("plain", n);
        small_us += put("j10", n);
        large_us += put("j10000", n);
        ++n;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["plain_us"] = plain_us / runs;
    state.counters["journal_10_us"] = small_us / runs;
    state.counters["journal_10000_us"] = large_us / runs;
    state.counters["ratio_10"] = plain_us > 0 ? small_us / plain_us : 0;
    state.counters["ratio_10000"] = plain_us > 0 ? large_us / plain_us : 0;
    // The journal's length should not show: a put into the long one within 1.5x of the short.
    state.counters["ratio_10000_to_10"] = small_us > 0 ? large_us / small_us : 0;
}
BENCHMARK(BM_PutObjectBesideJournals)->Unit(benchmark::kMicrosecond);

// One GetObject as the request's thread serves it: the lookup, the body read through the store,
// then the last-access hand-over the endpoint makes once the reply exists.
double get_once(S3& s3, const std::string& key, std::string& buffer) {
    const auto began = std::chrono::steady_clock::now();
    const auto object = s3.objects().metadata("bench", key, std::nullopt);
    auto reader =
        s3.objects().open_object_reader("bench", key, std::nullopt, 0, object->size, object->blob);
    benchmark::DoNotOptimize(clients::objects::read_fully(*reader, buffer.data(), buffer.size()));
    s3.report_worker().record_tiering_access_later("bench", key, std::nullopt);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
        .count();
}

void BM_GetObjectTieringBesideStandard(benchmark::State& state) {
    std::shared_ptr<S3> s3 = open_state(filled(1000));
    // The stamps run on the background runner, as they do in the server.
    auto pace = std::make_shared<services::loops::ManualPace>();
    services::s3::delivery::Deliveries::start_delivery(
        s3, pace, std::make_shared<services::background::RuntimeBackground>());
    const std::string body(4096, 'b');
    s3->objects().put_object("bench", "standard", body, {{"x-amz-storage-class", "STANDARD"}}, {});
    s3->objects().put_object("bench", "tiered", body,
                             {{"x-amz-storage-class", "INTELLIGENT_TIERING"}}, {});
    std::string buffer(body.size(), '\0');
    double tiered_us = 0;
    double standard_us = 0;
    for (auto _ : state) {
        tiered_us += get_once(*s3, "tiered", buffer);
        standard_us += get_once(*s3, "standard", buffer);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["tiered_us"] = tiered_us / runs;
    state.counters["standard_us"] = standard_us / runs;
    state.counters["ratio"] = standard_us > 0 ? tiered_us / standard_us : 0;
    pace->stop();
    // The stamps still queued hold the service; the next run opens the same directory.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s3.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
BENCHMARK(BM_GetObjectTieringBesideStandard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
