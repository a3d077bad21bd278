// S3 Select through the S3 service and the Select engine, one run, on the real catalog and
// sealed store (bench/s3_bench_state.hpp). Over a 32 MiB CSV object and a 32 MiB JSON LINES
// object (99,000 records each), `SELECT count(*)` and a filtered projection beside a GetObject
// of the same object (its whole body read in 64 KiB pieces): elapsed time and the peak resident
// memory each adds, with the ratios to the GetObject. Then the same Select of a 1 MiB CSV
// object in a bucket of 1,000 objects and in one of 100,000: a request's cost must not grow
// with the bucket, so the two must stay within 1.5 times (the exit status says whether they
// did). The widest table the limits allow (100,000 records of 64 cells) is measured too.
// Times are the best of three runs.
//
//   build-bench/bench/s3_select_bench
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "models/caller.hpp"
#include "s3_bench_state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/select/select.hpp"

namespace {

using namespace quoravin;
using services::s3::S3;
using Clock = std::chrono::steady_clock;

constexpr std::size_t records = 99'000;

std::string csv_object(std::size_t rows) {
    std::string out = "id,name,score,note\n";
    const std::string note(300, 'n');
    for (std::size_t i = 0; i < rows; ++i) {
        out += fmt::format("{},name-{:06},{},{}\n", i, i, i % 1000, note);
    }
    return out;
}

std::string json_object(std::size_t rows) {
    std::string out;
    const std::string note(280, 'n');
    for (std::size_t i = 0; i < rows; ++i) {
        out += fmt::format("{{\"id\":{},\"name\":\"name-{:06}\",\"score\":{},\"note\":\"{}\"}}\n", i,
                           i, i % 1000, note);
    }
    return out;
}

std::string request_body(std::string_view expression, std::string_view input) {
    return fmt::format(
        "<SelectObjectContentRequest><Expression>{}</Expression>"
        "<ExpressionType>SQL</ExpressionType><InputSerialization>{}</InputSerialization>"
        "<OutputSerialization><CSV/></OutputSerialization></SelectObjectContentRequest>",
        expression, input);
}

// The resident high-water mark of the process in KiB, and its reset to the current size.
std::size_t peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    }
    return 0;
}
std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    }
    return 0;
}
// Gives freed memory back first, so that each call's peak is measured from what it needs.
void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Cost {
    double ms = 1e300;
    double peak_mib = 0;  // above the resident size before the call
};

template <class Step>
Cost measure(Step&& step) {
    Cost cost;
    for (int run = 0; run < 3; ++run) {
        reset_peak();
        const auto before = resident_kib();
        const auto started = Clock::now();
        step();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        cost.ms = std::min(cost.ms, ms);
        cost.peak_mib = std::max(cost.peak_mib,
                                 static_cast<double>(peak_kib() - std::min(peak_kib(), before)) / 1024);
    }
    return cost;
}

std::uint64_t get_object(S3& s3, const std::string& bucket, const std::string& key) {
    const auto record = s3.objects().metadata(bucket, key, std::nullopt);
    auto reader = s3.objects().open_object_reader_encrypted(
        bucket, key, std::nullopt, 0, record->size, record->blob, {}, models::caller::Caller{});
    std::uint64_t read = 0;
    std::vector<char> piece(65536);
    while (const auto n = reader->read(piece.data(), piece.size())) read += n;
    return read;
}

std::size_t select_object(S3& s3, const std::string& bucket, const std::string& key,
                          const std::string& body) {
    const services::s3::select::SelectCall call{body, std::nullopt, {}, models::caller::Caller{}};
    std::atomic<bool> cancelled{false};
    const auto reply =
        services::s3::select::execute_with_decoder(s3, call, bucket, key, cancelled, nullptr);
    if (reply.status != 200) std::abort();
    return reply.body.size();
}

}  // namespace

int main() {
    const auto root_dir = bench::bench_root();
    {
        auto s3 = bench::open_state(root_dir);
        s3->bucket_settings().create_bucket_with_acl("sel", "us-east-1", std::nullopt);
        const auto csv = csv_object(records);
        const auto json = json_object(records);
        s3->objects().put_object("sel", "big.csv", csv, {}, {});
        s3->objects().put_object("sel", "big.json", json, {}, {});
        std::puts(fmt::format("objects: CSV {:.1f} MiB, JSON LINES {:.1f} MiB, {} records each",
                              csv.size() / 1048576.0, json.size() / 1048576.0, records)
                      .c_str());
        const struct {
            const char* key;
            const char* input;
        } objects[] = {{"big.csv", "<CSV><FileHeaderInfo>USE</FileHeaderInfo></CSV>"},
                       {"big.json", "<JSON><Type>LINES</Type></JSON>"}};
        std::puts("object    operation                           ms    ×GET   peak MiB  ×GET");
        for (const auto& [key, input] : objects) {
            const Cost get = measure([&] { get_object(*s3, "sel", key); });
            std::puts(fmt::format("{:<9} {:<32} {:>7.1f}  {:>5.2f}  {:>8.1f}  {:>5.2f}", key,
                                  "GetObject", get.ms, 1.0, get.peak_mib, 1.0)
                          .c_str());
            const std::string filter = std::string(key).ends_with(".csv")
                                           ? "CAST(score AS INTEGER) &lt; 10"
                                           : "score &lt; 10";
            for (const auto& [label, expression] :
                 {std::pair<std::string, std::string>{"SELECT count(*)",
                                                      "SELECT count(*) FROM s3object"},
                  {"filtered projection",
                   "SELECT id, name FROM s3object WHERE " + filter}}) {
                const auto body = request_body(expression, input);
                const Cost cost = measure([&] { select_object(*s3, "sel", key, body); });
                std::puts(fmt::format("{:<9} {:<32} {:>7.1f}  {:>5.2f}  {:>8.1f}  {:>5.2f}", key,
                                      label, cost.ms, cost.ms / get.ms, cost.peak_mib,
                                      cost.peak_mib / std::max(get.peak_mib, 1.0))
                              .c_str());
            }
        }
        // The widest table the limits allow: 100,000 records of 64 one-character cells.
        std::string row(128, ',');
        for (std::size_t i = 0; i < row.size(); i += 2) row[i] = '1';
        row.back() = '\n';
        std::string wide;
        for (int i = 0; i < 100'000; ++i) wide += row;
        s3->objects().put_object("sel", "wide.csv", wide, {}, {});
        const Cost get = measure([&] { get_object(*s3, "sel", "wide.csv"); });
        const auto body = request_body("SELECT count(*) FROM s3object", "<CSV/>");
        const Cost cost = measure([&] { select_object(*s3, "sel", "wide.csv", body); });
        std::puts(fmt::format("{:<9} {:<32} {:>7.1f}  {:>5.2f}  {:>8.1f}  (object {:.1f} MiB)",
                              "wide.csv", "SELECT count(*), 100k x 64 cells", cost.ms,
                              cost.ms / get.ms, cost.peak_mib, wide.size() / 1048576.0)
                      .c_str());
    }
    std::filesystem::remove_all(root_dir);

    // The same Select of a 1 MiB object in buckets of 1,000 and 100,000 objects.
    const auto small = csv_object(3'000);
    const auto body = request_body("SELECT id, name FROM s3object WHERE CAST(score AS INTEGER) &lt; 10",
                                   "<CSV><FileHeaderInfo>USE</FileHeaderInfo></CSV>");
    // Both buckets are filled first and measured in turn, round after round, so that load on
    // the machine falls on both alike; each keeps its best round.
    std::vector<std::unique_ptr<S3>> states;
    const std::size_t counts[2] = {1000, 100'000};
    for (const auto count : counts) {
        states.push_back(bench::open_state(bench::filled(count)));
        states.back()->objects().put_object("bench", "one.csv", small, {}, {});
        select_object(*states.back(), "bench", "one.csv", body);  // warm
    }
    double times[2] = {1e300, 1e300};
    for (int round = 0; round < 5; ++round) {
        for (int at = 0; at < 2; ++at) {
            const Cost cost = measure([&] {
                for (int i = 0; i < 10; ++i) select_object(*states[at], "bench", "one.csv", body);
            });
            times[at] = std::min(times[at], cost.ms / 10);
        }
    }
    for (int at = 0; at < 2; ++at) {
        std::puts(fmt::format("1 MiB Select in a bucket of {:>7} objects: {:>7.2f} ms",
                              counts[at], times[at])
                      .c_str());
    }
    const double ratio = times[1] / times[0];
    std::puts(fmt::format("100k / 1k: {:.2f} (must stay within 1.5)", ratio).c_str());
    return ratio <= 1.5 ? 0 : 1;
}
