// Exports and imports of DynamoDb without HTTP, 100k items of 1 KB in one run: the export
// request's latency beside a DescribeTable's; the export task's time and peak resident memory
// beside `gzip -6` of the same lines (the data file inflated and written to a file first); the
// import of the data file back into a new table beside BatchWriteItem of the same items in
// batches of 25. Prints each pair and its ratio.
//   build/bench/dynamodb_export_bench [items=100000]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "services/background/background.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/exports/component.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/table_operations/component.hpp"

extern char** environ;

namespace {

namespace model = quoravin::models::dynamodb;
namespace services = quoravin::services;
using services::dynamodb::DynamoDb;
using Steady = std::chrono::steady_clock;

const quoravin::Region east("us-east-1");

// Work waits until the bench runs it, so the request and the task are timed apart.
class QueuedBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { queued_.push_back(std::move(work)); }
    // Each work item leaves the queue before it runs, so work that submits more work can safely
    // grow the deque. The loop goes on until that follow-up work has run too. There is no lock:
    // submit and run_all must be called from one thread.
    void run_all() {
        while (!queued_.empty()) {
            auto work = std::move(queued_.front());
            queued_.pop_front();
            work();
        }
    }

  private:
    std::deque<services::background::Work> queued_;
};

// Ignores the bucket name in every call, so keys share one namespace and a put to an existing key
// replaces its body.
class MemoryBucket final : public services::invocation::ObjectReader,
                           public services::invocation::ObjectWriter {
  public:
    std::string get(std::string_view, std::string_view key) const override {
        std::lock_guard lock(mutex_);
        // Throws std::out_of_range for a key that was not stored.
        return objects_.at(std::string(key));
    }
    std::vector<std::string> keys(std::string_view, std::string_view prefix) const override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        // The map is ordered, so keys come back in ascending order.
        for (const auto& [key, body] : objects_)
            if (key.starts_with(prefix)) out.push_back(key);
        return out;
    }
    void put(std::string_view, std::string_view key, std::string body) const override {
        std::lock_guard lock(mutex_);
        objects_[std::string(key)] = std::move(body);
    }

  private:
    // Both members are mutable because the writer interface declares put as const.
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> objects_;
};

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// VmHWM (peak resident) of this process in MiB, after the peak was reset.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the figure in kB: for "VmHWM:   204800 kB", stod skips the blanks,
        // stops at the unit and yields 204800, returned as 200 MiB. Without such a line the result
        // is 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Writing 5 to clear_refs lowers the peak to the current resident size, so a peak_mib call right
// after it reads what the process holds now. The write reaches the kernel when the stream closes
// at the end of the function.
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

std::string inflate_all(const std::string& gz) {
    // First guess at the inflated size, doubled in the loop when full: 1000 compressed bytes start
    // with 9024 bytes of room, then 18048.
    std::string out(gz.size() * 8 + 1024, '\0');
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // With no room left inflate would return Z_BUF_ERROR and end the loop early. A resize can
        // move the buffer, so next_out is worked out again from total_out on each pass.
        if (stream.total_out == out.size()) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
    }
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

// `gzip -6 -c file` into /dev/null under /usr/bin/time, which reports the peak resident size
// of gzip alone (a child spawned from this process would count this process's pages): wall
// time in ms and gzip's peak resident MiB.
std::pair<double, double> gzip_reference(const std::string& file) {
    char report[] = "/tmp/quoravin-export-bench-time-XXXXXX";
    const int report_fd = mkstemp(report);
    if (report_fd < 0) return {0, 0};
    close(report_fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes an array of non-const char pointers, so each argument lives in a named
    // string that outlasts the call. The %M format makes time write the peak resident size in KiB
    // to the report file.
    std::string timer = "/usr/bin/time", format = "-f", memory = "%M", output = "-o", into = report;
    std::string program = "gzip", level = "-6", to_stdout = "-c", path = file;
    char* argv[] = {timer.data(),   format.data(), memory.data(), output.data(),    into.data(),
                    program.data(), level.data(),  to_stdout.data(), path.data(), nullptr};
    const auto start = Steady::now();
    pid_t child = 0;
    if (posix_spawn(&child, timer.c_str(), &actions, nullptr, argv, environ) != 0) return {0, 0};
    int status = 0;
    waitpid(child, &status, 0);
    // Read only after waitpid returns, so it covers the whole run, including the start of time
    // itself.
    const double elapsed = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream read_back(report);
    double kib = 0;
    read_back >> kib;
    unlink(report);
    return {elapsed, kib / 1024.0};
}

// 1 KB items whose values are letters drawn from a fixed sequence, so that they compress about
// as text does rather than to nothing.
model::Item item_of(std::int64_t n) {
    std::string key = std::to_string(n);
    // Pads to eight digits, so 42 becomes "k00000042". n must be non-negative with at most eight
    // digits, because 8 - key.size() is unsigned and would wrap.
    key = "k" + std::string(8 - key.size(), '0') + key;
    // 1012 letters, 9 bytes of key and 3 bytes of attribute names add up to 1024.
    std::string value(1012, 'a');
    // The + 1 gives item 0 a nonzero state; from zero the shifts and xors would stay at zero and
    // every letter would be 'a'. The same n gives the same value, so the batch writes send the
    // items that were exported.
    std::uint64_t state = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : value) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Sixteen letters, 'a' to 'p', carry at most 4 bits per byte. For n = 0 the state goes 1,
        // 8193, 8257, then keeps its low bits, and 8257 % 16 = 1 gives 'b'.
        c = static_cast<char>('a' + state % 16);
    }
    return {{"pk", model::value::S{key}}, {"v", model::value::S{std::move(value)}}};
}

model::requests::NewTable table_named(const std::string& name) {
    model::requests::NewTable table;
    table.name = name;
    table.billing_mode = model::table::BillingMode::PAY_PER_REQUEST;
    table.key_schema = {{"pk", model::key::KeyType::HASH}};
    table.attribute_definitions = {{"pk", model::key::ScalarType::S}};
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t items = argc > 1 ? std::atoll(argv[1]) : 100000;
    auto background = std::make_shared<QueuedBackground>();
    auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime(std::chrono::seconds(1'700'000'000)));
    auto bucket = std::make_shared<MemoryBucket>();
    DynamoDb service(services::dynamodb::DynamoDbParts{
        "123456789012", {east}, std::make_shared<services::ids::RandomIds>(), clock, background, {}});
    // One store fills both roles, so the import can read what the export wrote.
    service.with_objects({bucket, bucket});
    service.tables().create_table(east, table_named("Load"));
    background->run_all();
    for (std::int64_t n = 0; n < items; ++n) {
        model::items::PutItem put;
        put.table = model::TableRef::parse("Load");
        put.item = item_of(n);
        service.items().put_item(east, std::move(put));
    }
    // DynamoDB exports a table only when point-in-time recovery is on.
    service.backups().update_continuous_backups(east, model::TableRef::parse("Load"),
                                                {true, std::nullopt});
    clock->advance(std::chrono::seconds(1));

    // DescribeTable's latency, the mean of many.
    constexpr int describes = 10000;
    auto start = Steady::now();
    for (int i = 0; i < describes; ++i)
        service.tables().describe_table(east, model::TableRef::parse("Load"));
    const double describe_ms = ms_since(start) / describes;

    model::exports::ExportRequest request;
    request.table = model::TableRef::parse("arn:aws:dynamodb:us-east-1:123456789012:table/Load");
    request.destination.s3_bucket = "exp";
    request.destination.s3_prefix = "b";
    // Times the request alone; the work it submits stays queued until run_all below.
    start = Steady::now();
    const auto started = service.jobs().export_table_to_point_in_time(east, request);
    const double request_ms = ms_since(start);

    reset_peak();
    // Taken right after the reset, this is the memory already held, mostly the stored table; the
    // report subtracts it from the task's peak.
    const double before_mib = peak_mib();
    start = Steady::now();
    background->run_all();
    const double task_ms = ms_since(start);
    const double task_peak_mib = peak_mib();
    const auto done = service.jobs().describe_export(east, started.export_arn);
    if (done.export_status != model::exports::ExportStatus::COMPLETED) {
        std::fprintf(stderr, "the export did not complete\n");
        return 1;
    }
    std::string data_key;
    for (const auto& key : bucket->keys("exp", "b/")) {
        // Keeps the last match in key order; the sizes and the import cover the whole table when
        // the export writes one data file.
        if (key.ends_with(".json.gz")) data_key = key;
    }
    const auto gz = bucket->get("exp", data_key);
    const auto lines = inflate_all(gz);
    char path[] = "/tmp/quoravin-export-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return 1;
    close(fd);
    const auto [gzip_ms, gzip_mib] = gzip_reference(path);
    unlink(path);

    model::imports::ImportRequest import;
    import.table_creation_parameters = table_named("Back");
    import.s3_bucket_source.s3_bucket = "exp";
    import.s3_bucket_source.s3_key_prefix = data_key;
    import.input_format = model::imports::ImportFormat::DYNAMODB_JSON;
    import.input_compression_type = model::imports::InputCompressionType::GZIP;
    // Unlike the export, request and task are timed together, since BatchWriteItem also covers the
    // whole way from call to stored items.
    start = Steady::now();
    const auto imported = service.jobs().import_table(east, import);
    background->run_all();
    const double import_ms = ms_since(start);
    const auto back = service.jobs().describe_import(east, imported.import_arn);

    service.tables().create_table(east, table_named("Batched"));
    background->run_all();
    start = Steady::now();
    // DynamoDB allows at most 25 writes per batch. The last one may be shorter: 60 items go as 25,
    // 25 and 10. Building the items counts in the measured time.
    for (std::int64_t first = 0; first < items; first += 25) {
        model::batches::BatchWrite batch;
        model::batches::TableWrites writes{model::batches::BatchTable::parse("Batched"), {}};
        for (auto n = first; n < std::min(first + 25, items); ++n)
            writes.writes.push_back(model::batches::PutRequest{item_of(n)});
        batch.tables.push_back(std::move(writes));
        service.items().batch_write_item(east, std::move(batch));
    }
    const double batch_ms = ms_since(start);

    std::printf("items %lld, data file %.1f MiB gzip of %.1f MiB lines\n", static_cast<long long>(items),
                gz.size() / 1048576.0, lines.size() / 1048576.0);
    std::printf("export request      %9.2f ms   DescribeTable %9.4f ms   ratio %8.1f\n", request_ms,
                describe_ms, request_ms / describe_ms);
    std::printf("export task         %9.2f ms   gzip -6       %9.2f ms   ratio %8.2f\n", task_ms, gzip_ms,
                task_ms / gzip_ms);
    std::printf("export task peak    %9.1f MiB above the %.1f MiB held   gzip -6 peak %6.1f MiB\n",
                task_peak_mib - before_mib, before_mib, gzip_mib);
    // The imported count is printed so it can be checked against the item count in the first row.
    std::printf("import (%llu items)  %9.2f ms   BatchWriteItem %8.2f ms   ratio %8.2f\n",
                static_cast<unsigned long long>(back.imported_item_count), import_ms, batch_ms,
                import_ms / batch_ms);
    return 0;
}
