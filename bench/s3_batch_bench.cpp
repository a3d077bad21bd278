// The S3 Batch Operations runner, one run on the in-memory S3 service and a change log in a
// temporary directory (run it on tmpfs). First the cost per S3PutObjectTagging task with 1,000
// tasks over a bucket of 1,000 objects beside ten 10,000-task jobs over a bucket of 100,000
// objects: every outcome stages only its one result, so the two must stay within 1.5 times (the
// exit status says whether they did). Then copy tasks per second beside in-process copies of the
// same objects through S3, with their ratio. Times are the best of the turns.
//
//   build-bench/bench/s3_batch_bench
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "per_call.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/batch/batch_objects.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3control/jobs/jobs.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"

namespace {

using namespace quoravin;
namespace s3 = services::s3;
namespace jobs = services::s3control::jobs;
using nlohmann::json;
using services::s3control::S3Control;
namespace fs = std::filesystem;

constexpr const char* bench_role = "arn:aws:iam::000000000000:role/batch";

class BenchBatch final : public jobs::BatchAuthorizer {
  public:
    void require_version(std::string_view, std::string_view, std::string_view,
                         const std::optional<std::string>&) const override {}
    void require_lens_export(std::string_view, std::string_view, std::string_view) const override {}
    json invoke_lambda(std::string_view, std::string_view, const json&) const override {
        return json::object();
    }
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

// S3 with bucket "src" of `objects` objects (bodies of 1 KiB) and "dst", and S3 Control over it
// holding `job_count` Ready jobs of `tasks` tasks each running `operation`.
struct Stage {
    Stage(const fs::path& directory, std::size_t objects, std::size_t job_count, std::size_t tasks,
          const json& operation) {
        auto clock = std::make_shared<services::clock::ManualClock>();
        service = s3::S3::with_limits(
            s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                               std::make_shared<s3::testing::MemoryCatalog>(),
                               std::make_shared<services::ids::SequentialIds>(), clock),
            {});
        s3::Bucket bucket;
        bucket.name = "src";
        bucket.region = "us-east-1";
        const std::string body(1024, 'x');
        services::ids::SequentialIds ids;
        for (std::size_t n = 0; n < objects; ++n) {
            models::s3::Object object = service->objects().make_object(body, {}, {});
            service->blob_store().put(object.blob, body);
            s3::objects::publish(bucket, "o" + std::to_string(n), std::move(object), ids);
        }
        service->state().commit(nullptr, &bucket);
        s3::Bucket target;
        target.name = "dst";
        target.region = "us-east-1";
        service->state().commit(nullptr, &target);

        fs::create_directories(directory);
        auto log = std::make_shared<clients::catalog::ChangeLog>(
            directory, "s3control", "000000000000/s3control", nullptr,
            clients::catalog::ChangeLog::Options{});
        control = std::make_shared<S3Control>("000000000000", clock, "000000000000/s3control");
        control->start(std::make_shared<clients::catalog::MemorySnapshotStore>(), log);
        control->jobs().install_store(
            std::make_shared<s3::batch::S3BatchObjects>(service, nullptr));
        control->jobs().set_authorizer(std::make_shared<BenchBatch>());
        for (std::size_t j = 0; j < job_count; ++j) {
            std::vector<jobs::JobTask> list;
            for (std::size_t t = 0; t < tasks; ++t) {
                list.push_back({"src", "o" + std::to_string((j * tasks + t) % objects), {}});
            }
            jobs::JobLists lists;
            lists.tasks = std::make_shared<const std::vector<jobs::JobTask>>(std::move(list));
            const json record = {{"JobId", fmt::format("job-{:03}", j)},
                                 {"Status", "Ready"},
                                 {"Priority", 1},
                                 {"RoleArn", bench_role},
                                 {"Operation", operation},
                                 {"ProgressSummary",
                                  {{"TotalNumberOfTasks", tasks},
                                   {"NumberOfTasksSucceeded", 0},
                                   {"NumberOfTasksFailed", 0}}},
                                 {"Report", {{"Enabled", false}}}};
            control->transact([&](S3Control::Transaction& change, const auto&) {
                change.put_job(record["JobId"].get<std::string>(), record, lists);
                return json::object();
            });
        }
    }
    std::shared_ptr<s3::S3> service;
    std::shared_ptr<S3Control> control;
};

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / fmt::format("s3-batch-bench-{}", ::getpid());
    const json tagging = {{"S3PutObjectTagging", {{"TagSet", {{{"Key", "k"}, {"Value", "v"}}}}}}};
    int status = 0;
    {
        Stage small(root / "small", 1'000, 1, 1'000, tagging);
        Stage large(root / "large", 100'000, 10, 10'000, tagging);
        // One pass runs 100 tasks; four turns of two passes stay within the small job.
        const auto [small_cost, large_cost] = bench::alternated(
            4, 2, [&](int) { small.control->jobs().process(100); },
            [&](int) { large.control->jobs().process(100); });
        const double ratio = large_cost.cpu / small_cost.cpu;
        std::printf("tagging task, 1k tasks / 1k objects: %.4f ms (cpu %.4f)\n",
                    small_cost.wall / 100, small_cost.cpu / 100);
        std::printf("tagging task, 100k tasks / 100k objects: %.4f ms (cpu %.4f)\n",
                    large_cost.wall / 100, large_cost.cpu / 100);
        std::printf("100k/1k: %.2f (bound 1.5)\n", ratio);
        if (ratio > 1.5) status = 1;
    }
    {
        const json copy = {{"S3PutObjectCopy", {{"TargetResource", "arn:aws:s3:::dst"}}}};
        Stage stage(root / "copy", 1'000, 1, 1'000, copy);
        const auto batch =
            bench::per_call_ms(1, 5, [&](int) { stage.control->jobs().process(100); });
        std::size_t next = 0;
        const auto direct = bench::per_call_ms(1, 500, [&](int) {
            const std::string key = "o" + std::to_string(next++);
            const auto stored = stage.service->objects().fetch_version("src", key, std::nullopt);
            stage.service->objects().put_object("dst", "direct/" + key, stored.body,
                                                stored.record->headers, stored.record->tags);
        });
        std::printf("copy tasks per second: %.0f; in-process copies per second: %.0f; ratio %.2f\n",
                    100e3 / batch.wall, 1e3 / direct.wall, (batch.wall / 100) / direct.wall);
    }
    fs::remove_all(root);
    return status;
}
