// A PutObject of a small object into one bucket, when the account holds that bucket alone and
// when it holds 1,000 more buckets of 100 objects each, measured side by side in one run: the
// cost of a write (reservation, blob, publication check, commit, purge of the replaced blob)
// should follow the change, not the number of buckets. Prints both figures and their ratio,
// which should stay within 1.5. The real catalog and the real sealed store run on /dev/shm (else
// QUORAVIN_BENCH_DIR), so that fsyncs do not hide the processor's cost.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "s3_bench_state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOtherBuckets = 1000;
constexpr std::size_t kObjectsEach = 100;

// Room for every bucket of the run.
services::s3::S3Limits roomy() {
    services::s3::S3Limits limits;
    limits.max_buckets = 2 * kOtherBuckets;
    return limits;
}

// A data directory holding the bucket "bench" and `others` buckets of `kObjectsEach` empty
// objects each.
fs::path account_with(std::size_t others) {
    const fs::path root = bench_root();
    auto s3 = open_state(root, roomy());
    s3->bucket_settings().create_bucket_with_acl("bench", "us-east-1", std::nullopt);
    for (std::size_t b = 0; b < others; ++b)
        fill_bucket(*s3, "other-" + std::to_string(b), kObjectsEach);
    return root;
}

// The median time of one PutObject over `rounds` rounds of `per_round` writes, in microseconds.
double put_micros(S3& s3, std::size_t round, std::size_t per_round) {
    const std::string body(64, 'b');
    const auto start = Clock::now();
    for (std::size_t n = 0; n < per_round; ++n) {
        s3.objects().put_object("bench", "key-" + std::to_string((round * per_round + n) % 50),
                                body, {{"content-type", "text/plain"}}, {});
    }
    const std::chrono::duration<double, std::micro> spent = Clock::now() - start;
    return spent.count() / static_cast<double>(per_round);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const fs::path alone_root = account_with(0);
    const fs::path crowded_root = account_with(kOtherBuckets);
    {
        auto alone = open_state(alone_root, roomy());
        auto crowded = open_state(crowded_root, roomy());
        constexpr std::size_t kRounds = 15;
        constexpr std::size_t kPerRound = 200;
        put_micros(*alone, 0, kPerRound);  // warm-up
        put_micros(*crowded, 0, kPerRound);
        std::vector<double> alone_times;
        std::vector<double> crowded_times;
        // Alternating rounds, so that the machine's load falls on both alike.
        for (std::size_t round = 1; round <= kRounds; ++round) {
            alone_times.push_back(put_micros(*alone, round, kPerRound));
            crowded_times.push_back(put_micros(*crowded, round, kPerRound));
        }
        const double one = median(alone_times);
        const double many = median(crowded_times);
        std::printf("PutObject, 1 bucket:                      %8.1f us\n", one);
        std::printf("PutObject, 1 bucket + %zu x %zu objects: %8.1f us\n", kOtherBuckets,
                    kObjectsEach, many);
        std::printf("ratio: %.2f (within 1.5: %s)\n", many / one, many <= 1.5 * one ? "yes" : "no");
    }
    fs::remove_all(alone_root);
    fs::remove_all(crowded_root);
    return 0;
}
