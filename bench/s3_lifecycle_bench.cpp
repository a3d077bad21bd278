// The S3 lifecycle and restore passes, one run, on the real catalog and sealed store
// (bench/s3_bench_state.hpp). A lifecycle pass over a bucket under ten rules with nothing due,
// then with 100 versions due (each pass expires them; they are filed again between passes,
// untimed), in buckets of 1,000 and of 100,000 objects; then the restore pass with 10 active
// restores (set back to "Pending" between passes, untimed) among 1,000 and 100,000 objects. Each
// 100k figure must stay within 1.5 times its 1k figure (in processor time; the exit status says
// whether it did). Times are the best of the runs.
//
//   build-bench/bench/s3_lifecycle_bench
#include <fmt/format.h>

#include <string>

#include "per_call.hpp"
#include "s3_bench_state.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"

namespace {

using namespace quoravin;
using bench::Cost;
using services::s3::S3;

class Allow final : public services::s3::role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

// Ten rules: nine on prefixes no bench key has, with expirations, transitions and aborts; one
// expiring every object a day after it was written.
std::string ten_rules() {
    std::string rules;
    for (int i = 0; i < 9; ++i) {
        rules += "<Rule><Status>Enabled</Status><Filter><Prefix>other" + std::to_string(i) +
                 "/</Prefix></Filter><Expiration><Days>30</Days></Expiration>"
                 "<Transition><Days>10</Days><StorageClass>GLACIER</StorageClass></Transition>"
                 "<AbortIncompleteMultipartUpload><DaysAfterInitiation>3"
                 "</DaysAfterInitiation></AbortIncompleteMultipartUpload></Rule>";
    }
    rules +=
        "<Rule><Status>Enabled</Status><Filter><Prefix></Prefix></Filter>"
        "<Expiration><Days>1</Days></Expiration></Rule>";
    return "<LifecycleConfiguration>" + rules + "</LifecycleConfiguration>";
}

// Files `count` objects written ten days ago under "due-", in one commit.
void add_due(S3& s3, const std::string& name, int round, std::size_t count) {
    auto gate = s3.state().gate(name);
    std::lock_guard lock(*gate);
    const auto read = s3.bucket(name);
    services::s3::Bucket working = *read;
    for (std::size_t n = 0; n < count; ++n) {
        const std::string blob = s3.ids().uuid();
        s3.blob_store().put(blob, "");
        models::s3::Object object = *bench::record(s3, blob, 0);
        object.modified -= std::chrono::hours(24 * 10);
        working.objects.insert_or_assign("due-" + std::to_string(round) + "-" + std::to_string(n),
                                         models::s3::seal(std::move(object)));
    }
    s3.state().commit(read.get(), &working);
}

// A bucket of `count` objects under the ten rules.
void lifecycle_bucket(S3& s3, const std::string& name, std::size_t count) {
    bench::fill_bucket(s3, name, count);
    s3.bucket_settings().put_setting(name, "lifecycle", ten_rules());
}

// The best pass of `runs`, `prepare` run untimed before each.
template <class Prepare, class Pass>
Cost best_pass(int runs, Prepare&& prepare, Pass&& pass) {
    Cost best;
    for (int run = 0; run < runs; ++run) {
        prepare(run);
        const auto cost = bench::per_call_ms(1, 1, [&](int) { pass(); });
        best = {std::min(best.wall, cost.wall), std::min(best.cpu, cost.cpu)};
    }
    return best;
}

// Sets the restore of the first ten objects back to "Pending", as GLACIER objects.
void pending_restores(S3& s3, const std::string& name) {
    auto gate = s3.state().gate(name);
    std::lock_guard lock(*gate);
    const auto read = s3.bucket(name);
    services::s3::Bucket working = *read;
    for (int n = 0; n < 10; ++n) {
        const std::string key = "key-" + std::to_string(n * 97);
        models::s3::Object object = **read->objects.find(key);
        object.headers["x-amz-storage-class"] = "GLACIER";
        services::s3::archive::save(object, {"job-" + std::to_string(n), "Pending", 1, "Bulk",
                                             s3.clock().now(), std::nullopt, 0, std::nullopt});
        working.objects.insert_or_assign(key, models::s3::seal(std::move(object)));
    }
    s3.state().commit(read.get(), &working);
}

bool report(const char* what, const Cost& small, const Cost& large) {
    const double ratio = large.cpu / small.cpu;
    fmt::print("{}, 1k objects:   {:.4f} ms ({:.4f} ms cpu)\n", what, small.wall, small.cpu);
    fmt::print("{}, 100k objects: {:.4f} ms ({:.4f} ms cpu), ratio {:.2f} cpu\n", what, large.wall,
               large.cpu, ratio);
    if (ratio <= 1.5) return true;
    fmt::print("{} grows with the bucket: {:.2f} > 1.5\n", what, ratio);
    return false;
}

}  // namespace

int main() {
    const auto root = bench::bench_root();
    bool kept = true;
    {
        std::shared_ptr<S3> s3 = bench::open_state(root);
        s3->archive().set_archive_authorizer(std::make_shared<Allow>());
        lifecycle_bucket(*s3, "small", 1000);
        lifecycle_bucket(*s3, "large", 100000);
        // One bucket's pass at a time: the other has its configuration removed meanwhile.
        const auto only = [&](const std::string& name) {
            const std::string other = name == "small" ? "large" : "small";
            s3->bucket_settings().delete_setting(other, "lifecycle");
            s3->bucket_settings().put_setting(name, "lifecycle", ten_rules());
        };
        Cost idle[2];
        Cost due[2];
        int round = 0;
        for (int size = 0; size < 2; ++size) {
            const std::string name = size == 0 ? "small" : "large";
            only(name);
            idle[size] = best_pass(
                20, [](int) {}, [&] { s3->archive().reconcile_lifecycle(); });
            due[size] = best_pass(
                10, [&](int) { add_due(*s3, name, round++, 100); },
                [&] { s3->archive().reconcile_lifecycle(); });
            if (s3->bucket(name)->objects.size() != (size == 0 ? 1000u : 100000u)) {
                fmt::print("the pass left due objects behind\n");
                return 2;
            }
        }
        kept = report("lifecycle pass, nothing due", idle[0], idle[1]) && kept;
        kept = report("lifecycle pass, 100 due", due[0], due[1]) && kept;

        s3->bucket_settings().delete_setting("small", "lifecycle");
        s3->bucket_settings().delete_setting("large", "lifecycle");
        Cost restores[2];
        for (int size = 0; size < 2; ++size) {
            const std::string name = size == 0 ? "small" : "large";
            restores[size] = best_pass(
                10, [&](int) { pending_restores(*s3, name); },
                [&] {
                    if (s3->archive().reconcile_restores(100) != 10) std::abort();
                });
            // Out of the way of the other size's passes.
            s3->state().update(name, [](services::s3::Bucket& working) {
                for (int n = 0; n < 10; ++n) {
                    const std::string key = "key-" + std::to_string(n * 97);
                    models::s3::Object object = **working.objects.find(key);
                    object.headers.erase(std::string(services::s3::archive::restore_header));
                    working.objects.insert_or_assign(key, models::s3::seal(std::move(object)));
                }
            });
        }
        kept = report("restore pass, 10 active", restores[0], restores[1]) && kept;
    }
    std::filesystem::remove_all(root);
    return kept ? 0 : 1;
}
