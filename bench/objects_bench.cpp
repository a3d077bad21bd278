// Writes and reads one large object (1 GiB unless QUORAVIN_BENCH_BYTES says otherwise) through the
// disk store and the encrypted store, beside dd on the same directory as the reference. The
// directory is QUORAVIN_BENCH_DIR, else the current one. Reads run from a warm page cache for
// every contender alike, and again ("Evicted") with the file dropped from the page cache before
// each read, as a read of a blob that is not in memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quoravin::clients;

std::uint64_t total_bytes() {
    const char* text = std::getenv("QUORAVIN_BENCH_BYTES");
    return text ? std::strtoull(text, nullptr, 10) : std::uint64_t{1} << 30;
}

const fs::path& bench_dir() {
    static const fs::path dir = [] {
        const char* base = std::getenv("QUORAVIN_BENCH_DIR");
        std::string pattern = ((base ? fs::path(base) : fs::current_path()) / "objects-bench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return dir;
}

// A body of `size` bytes made from one repeated 1 MiB pattern; no allocation per read.
class PatternReader final : public objects::ByteReader {
public:
    explicit PatternReader(std::uint64_t size) : left_(size) {
        static const std::string pattern = [] {
            std::string bytes(1 << 20, '\0');
            std::uint32_t x = 2463534242u;
            for (auto& byte : bytes) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                byte = static_cast<char>(x);
            }
            return bytes;
        }();
        pattern_ = &pattern;
    }
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({size, left_, pattern_->size() - offset_}));
        std::memcpy(buffer, pattern_->data() + offset_, n);
        offset_ = (offset_ + n) % pattern_->size();
        left_ -= n;
        return n;
    }

private:
    const std::string* pattern_;
    std::uint64_t left_;
    std::size_t offset_ = 0;
};

struct Stores {
    std::shared_ptr<objects::DiskObjects> disk = objects::DiskObjects::open(bench_dir() / "s3");
    encrypted_objects::EncryptedObjects sealed{
        disk, catalog::protection::SecretProtector::open_or_create(bench_dir() / "s3" / ".sse-key")};
};

Stores& stores() {
    static Stores instance;
    return instance;
}

void write_object(benchmark::State& state, objects::ObjectStore& store) {
    const std::uint64_t size = total_bytes();
    for (auto _ : state) {
        PatternReader body(size);
        store.put_reader("written", size, body);
        state.PauseTiming();
        store.remove("written");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Drops `file` from the page cache (written back first, so that nothing stays dirty).
void evict(benchmark::State& state, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        state.SkipWithError("cannot evict the file");
    }
    if (fd >= 0) ::close(fd);
}

void read_object(benchmark::State& state, objects::ObjectStore& store, const std::string& key,
                 bool evicted = false) {
    const std::uint64_t size = total_bytes();
    try {
        store.size(key);
    } catch (const quoravin::AwsError&) {
        PatternReader body(size);
        store.put_reader(key, size, body);
    }
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        if (evicted) {
            state.PauseTiming();
            evict(state, bench_dir() / "s3" / key);
            state.ResumeTiming();
        }
        auto reader = store.open_range_reader(key, 0, size);
        std::uint64_t read = 0;
        while (const std::size_t n = reader->read(buffer.data(), buffer.size())) read += n;
        if (read != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void run_dd(benchmark::State& state, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "dd", &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("dd failed");
    }
    posix_spawn_file_actions_destroy(&actions);
}

std::string dd_count() { return "count=" + std::to_string(total_bytes() >> 20); }

// dd copies the same pattern as the stores write, from a file that the page cache holds, so
// both sides pay for the same bytes reaching the disk.
const fs::path& pattern_file() {
    static const fs::path file = [] {
        const fs::path path = bench_dir() / "pattern";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        PatternReader body(total_bytes());
        std::vector<char> buffer(1 << 20);
        while (const std::size_t n = body.read(buffer.data(), buffer.size())) {
            std::fwrite(buffer.data(), 1, n, out);
        }
        std::fflush(out);
        ::fsync(fileno(out));  // its writeback must not overlap the measured writes
        std::fclose(out);
        return path;
    }();
    return file;
}

void BM_DdWrite(benchmark::State& state) {
    const fs::path file = bench_dir() / "dd-write";
    const std::string source = "if=" + pattern_file().string();
    for (auto _ : state) {
        run_dd(state, {"dd", source, "of=" + file.string(), "bs=1M", dd_count(), "conv=fsync"});
        state.PauseTiming();
        fs::remove(file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_DdRead(benchmark::State& state) {
    const fs::path file = pattern_file();
    for (auto _ : state) {
        run_dd(state, {"dd", "if=" + file.string(), "of=/dev/null", "bs=1M"});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_DdReadEvicted(benchmark::State& state) {
    const fs::path file = pattern_file();
    for (auto _ : state) {
        state.PauseTiming();
        evict(state, file);
        state.ResumeTiming();
        run_dd(state, {"dd", "if=" + file.string(), "of=/dev/null", "bs=1M"});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}

void BM_DiskWrite(benchmark::State& state) { write_object(state, *stores().disk); }
void BM_DiskRead(benchmark::State& state) { read_object(state, *stores().disk, "plain-read"); }
void BM_EncryptedWrite(benchmark::State& state) { write_object(state, stores().sealed); }
void BM_EncryptedRead(benchmark::State& state) { read_object(state, stores().sealed, "sealed-read"); }
void BM_EncryptedReadEvicted(benchmark::State& state) {
    read_object(state, stores().sealed, "sealed-read", true);
}

BENCHMARK(BM_DdWrite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskWrite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedWrite)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DdRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DdReadEvicted)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedReadEvicted)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(bench_dir());
    return 0;
}
