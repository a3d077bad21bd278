// The ECS state store at 1,000 and at 100,000 stored tasks (1 % of them stopped, recently enough
// to be kept), with an observer attached: a write edit recording a task (its status flips, so
// the edit publishes one event), and a lookup of a task by its id copying the task out. Each
// step turns over the same 97 tasks (spread over the whole state for the lookup), so that both
// sizes measure the work of the store rather than the machine's cache misses. The two sizes are
// measured in turns within one run, so that a loaded machine weighs on both alike.
// Then a reconciliation pass of Ecs over 10 services at their desired counts, with 1,000 and with
// 100,000 stopped tasks of those services kept in the region.
// Prints each cost and the ratio of the large state to the small one, whose bound is 1.5.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "per_call.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/ecs/state/state.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/quiet_containers.hpp"

namespace {

using namespace quoravin;
using models::ecs::Task;
using services::ecs::state::EcsState;
using services::ecs::state::RegionState;
using namespace std::chrono_literals;

const Region east("us-east-1");

std::string task_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%032x", n * 2654435761U);
    return text;
}

Task make_task(int n, services::clock::WallTime now) {
    Task task;
    task.task_id = task_id(n);
    task.task_arn = models::ecs::task_arn("us-east-1", "000000000000", "demo", task.task_id);
    task.cluster_arn = models::ecs::cluster_arn("us-east-1", "000000000000", "demo");
    task.task_definition_arn = "arn:aws:ecs:us-east-1:000000000000:task-definition/web:1";
    task.family = "web";
    task.group = "family:web";
    task.started_by = "ecs-svc/" + std::to_string(n % 10);
    task.last_status = n % 100 == 0 ? "STOPPED" : "RUNNING";
    if (n % 100 == 0) task.stopped_at = now;
    models::ecs::TaskContainer app;
    app.name = "app";
    app.runtime_name = "quoravin-ecs-" + task.task_id + "-app";
    task.containers.push_back(app);
    return task;
}

struct World {
    explicit World(int count)
        : count(count),
          clock(std::make_shared<services::clock::ManualClock>(services::clock::WallTime{} +
                                                               1'000'000s)),
          state(clock) {
        state.with(east, [&](RegionState& region) {
            for (int n = 0; n < count; ++n) region.put_task(make_task(n, clock->now()));
        });
        state.observe(
            [this](const Region&, std::vector<std::string>, nlohmann::json) { ++events; });
    }
    int count;
    std::shared_ptr<services::clock::ManualClock> clock;
    EcsState state;
    std::size_t events = 0;
};

// An Ecs whose region holds 10 services, each with its 3 tasks still starting, and `stopped`
// stopped tasks of those services.
struct PassWorld {
    explicit PassWorld(int stopped)
        : clock(std::make_shared<services::clock::ManualClock>(services::clock::WallTime{} +
                                                               1'000'000s)),
          background(std::make_shared<test_support::ManualBackground>()),
          ecs(std::make_shared<services::ecs::service::Ecs>(
              "000000000000", std::make_shared<services::ids::SequentialIds>(), clock,
              std::make_shared<test_support::QuietContainers>(), nullptr, background)) {
        ecs->clusters().create_cluster(east, "demo", {});
        ecs->state().with(east, [&](RegionState& region) {
            for (int s = 0; s < 10; ++s) {
                models::ecs::Service service;
                service.service_name = "svc" + std::to_string(s);
                service.service_arn =
                    "arn:aws:ecs:us-east-1:000000000000:service/demo/" + service.service_name;
                service.deployment_id = std::to_string(s);
                service.cluster_arn = models::ecs::cluster_arn("us-east-1", "000000000000", "demo");
                service.task_definition =
                    "arn:aws:ecs:us-east-1:000000000000:task-definition/web:1";
                service.desired_count = 3;
                region.put_service(service);
            }
            for (int n = 0; n < stopped + 30; ++n) {
                Task task = make_task(n, clock->now());
                const bool starting = n >= stopped;
                task.last_status = starting ? "PROVISIONING" : "STOPPED";
                task.desired_status = starting ? "RUNNING" : "STOPPED";
                task.stopped_at = starting ? std::nullopt : std::optional(clock->now());
                region.put_task(task);
            }
        });
    }
    ~PassWorld() { background->discard_pending(); }
    std::shared_ptr<services::clock::ManualClock> clock;
    std::shared_ptr<test_support::ManualBackground> background;
    std::shared_ptr<services::ecs::service::Ecs> ecs;
};

struct Row {
    const char* name;
    std::function<std::size_t(World&, int)> step;
};

}  // namespace

// A first argument keeps only the steps whose name contains it, a second sets the calls per turn.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::vector<Row> rows{
        {"write edit recording a task",
         [](World& w, int i) {
             const std::string arn =
                 models::ecs::task_arn("us-east-1", "000000000000", "demo", task_id(1 + (i % 97)));
             return w.state.with(east, [&](RegionState& region) {
                 return std::size_t{region.update_task(arn, [&](Task& task) {
                     task.last_status = i % 2 ? "RUNNING" : "PROVISIONING";
                 })};
             });
         }},
        {"lookup by task id",
         [](World& w, int i) {
             const std::string id =
                 task_id(static_cast<int>((i % 97) * std::int64_t{w.count} / 97));
             auto found = w.state.read(east, [&](const RegionState& region) {
                 std::vector<Task> copies;
                 for (const auto& arn : region.indexes().tasks_with_id(id)) {
                     copies.push_back(*region.task(arn));
                 }
                 return copies;
             });
             return found.size();
         }},
    };
    World small(1'000);
    World large(100'000);
    constexpr int turns = 5;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 20'000;
    std::printf("%-40s %12s %12s %8s\n", "step", "1k (ns)", "100k (ns)", "ratio");
    for (const auto& row : rows) {
        if (std::string(row.name).find(only) == std::string::npos) continue;
        std::size_t sink = 0;
        const auto best = bench::alternated(
            turns, rounds, [&](int i) { sink += row.step(small, i); },
            [&](int i) { sink += row.step(large, i); });
        const double ratio = best.second.cpu / best.first.cpu;
        std::printf("%-40s %12.0f %12.0f %8.2f%s\n", row.name, best.first.cpu * 1e6,
                    best.second.cpu * 1e6, ratio, ratio > 1.5 ? "  (over 1.5)" : "");
        if (sink == 0) std::printf("(no step found anything)\n");
    }
    const std::string pass = "reconciliation pass, 10 services";
    if (pass.find(only) != std::string::npos) {
        PassWorld small_pass(1'000);
        PassWorld large_pass(100'000);
        const auto best = bench::alternated(
            turns, std::max(rounds / 10, 1),
            [&](int) { small_pass.ecs->services().reconcile(east); },
            [&](int) { large_pass.ecs->services().reconcile(east); });
        const double ratio = best.second.cpu / best.first.cpu;
        std::printf("%-40s %12.0f %12.0f %8.2f%s\n", pass.c_str(), best.first.cpu * 1e6,
                    best.second.cpu * 1e6, ratio, ratio > 1.5 ? "  (over 1.5)" : "");
    }
    return 0;
}
