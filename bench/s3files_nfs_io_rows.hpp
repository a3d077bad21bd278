// The NFS rows of bench/s3files_nfs_bench (included by it): a 32 MiB file written and read in
// 128 KiB chunks through the export (each WRITE a durable change in the log), and a 128 KiB
// WRITE in a file system of 1,000 and one of 100,000 nodes, measured in turns so that a loaded
// machine weighs on both alike: the one at 100,000 must stay within 1.5 times the one at 1,000.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "per_call.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/nfs/export.hpp"
#include "test_support/temp_directory.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
namespace s3files = services::s3files;

constexpr const char* nfs_bench_account = "123456789012";
// The throughput rows below divide a literal 0.125, which is this size in MiB, and their labels
// say 128 KiB, so a new chunk size has to change those too.
constexpr std::size_t nfs_bench_chunk = 128 * 1024;

class BenchRoles final : public s3files::FilesAuthorizer {
  public:
    // Returning normally for any arguments lets the export's calls run without roles or policies
    // being set up.
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

// A store with one file system of `count` nodes (directories of 100 small files), an empty
// file "w.bin" to write, a mount target and its export.
struct Served {
    Served(int count, const std::filesystem::path& directory) {
        const std::string name_space = std::string(nfs_bench_account) + "/s3files";
        // The null stands where the pass rows hand in `S3BackingObjects`: here no bucket lies
        // behind the file system. The same `name_space` goes to the store and to its change log.
        store = std::make_shared<s3files::FileStore>(
            nfs_bench_account, nullptr, std::make_shared<services::clock::SystemClock>(),
            std::make_shared<services::ids::SequentialIds>(), name_space);
        // `root.path() / "small"` and its siblings are only names until this call makes them, and
        // the change log is opened on the directory next.
        std::filesystem::create_directories(directory);
        store->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(),
            std::make_shared<clients::catalog::ChangeLog>(directory, "s3files", name_space, nullptr,
                                                          clients::catalog::ChangeLog::Options{}));
        models::config::LocalNfsConfig provider;
        provider.bind_ip = "127.0.0.1";
        provider.advertised_ipv4 = "127.0.0.1";
        // 64 MiB, twice the 32 MiB file that the first rows write and read back.
        provider.max_cache_bytes = 64 * 1024 * 1024;
        // The mount target stored below names this subnet id, so the two must change together.
        provider.subnets["subnet-0123abcd"] = {
            "vpc-0123abcd", "use1-az1", {{"sg-0123abcd", {"127.0.0.1"}}}};
        store->with_provider(provider, std::make_shared<BenchRoles>(), true);
        store->transact([&](s3files::Change& change) {
            s3files::FileSystem made;
            made.description = {{"fileSystemId", "fs-1"},
                                {"roleArn", "arn:aws:iam::123456789012:role/r"}};
            made.region = "us-east-1";
            made.bucket = "b";
            std::uint64_t inode = 1;
            // Inside this lambda `directory` is the flag, hiding the constructor's path of the
            // same name. Each call takes the next inode number.
            const auto add = [&](const std::string& path, bool directory, const char* bytes) {
                s3files::Node node;
                node.inode = inode++;
                node.directory = directory;
                node.mode = directory ? 0777 : 0666;
                if (*bytes != '\0') node.bytes = std::make_shared<const models::s3files::Blocks>(bytes);
                // 11 is the length of "hello world", the one non-empty text passed in; another
                // text needs another size.
                node.size = std::string_view(bytes).empty() ? 0 : 11;
                made.nodes.insert_or_assign(path, std::make_shared<const s3files::Node>(node));
            };
            add("", true, "");
            // The root and "w.bin" account for the other two nodes, so `count` must be at least 2.
            // With 10, n runs from 1 to 8: "d0", then "d0/f2" to "d0/f8". A file can precede its
            // directory: n = 100 adds "d1/f100" and n = 101 adds "d1". Both are in the map before
            // the file system is stored.
            for (int n = 1; n < count - 1; ++n) {
                if (n % 100 == 1)
                    add(fmt::format("d{}", n / 100), true, "");
                else
                    add(fmt::format("d{}/f{}", n / 100, n), false, "hello world");
            }
            // Read before `add` advances the counter, so this is the number "w.bin" gets: 10 when
            // `count` is 10, leaving 11 as the next free inode.
            written = inode;
            add("w.bin", false, "");
            change.put_file_system("fs-1", std::make_shared<const s3files::FileSystem>(made));
            change.set_next_inode(inode);
            change.put_target("fsmt-1",
                              std::make_shared<const json>(
                                  json{{"fileSystemId", "fs-1"}, {"subnetId", "subnet-0123abcd"}}));
            return json();
        });
        // Built last, because it refers to the file system and mount target that the change above
        // stores.
        exported = std::make_unique<s3files::nfs::Export>("fs-1", "fsmt-1", store,
                                                           store->synchronizer());
    }

    std::shared_ptr<s3files::FileStore> store;
    // Declared after `store`, so it is destroyed first.
    std::unique_ptr<s3files::nfs::Export> exported;
    // Inode of "w.bin", by which `io_rows` addresses its reads and writes.
    std::uint64_t written = 0;
};

// Prints the rows; sets `status` to 1 when the WRITE bound is passed.
inline void io_rows(int& status) {
    const test_support::TempDirectory root;
    const std::string chunk(nfs_bench_chunk, 'x');
    {
        Served whole(10, root.path() / "whole");
        // 256 chunks: the last, i = 255, starts at 33,423,360 and ends at exactly 32 MiB.
        constexpr std::size_t chunks = 32 * 1024 * 1024 / nfs_bench_chunk;
        const auto write = bench::per_call_ms(1, static_cast<int>(chunks), [&](int i) {
            whole.exported->write(whole.written, static_cast<std::uint64_t>(i) * nfs_bench_chunk,
                                  chunk);
        });
        // Must follow the write row, which fills the offsets read here.
        const auto read = bench::per_call_ms(3, static_cast<int>(chunks), [&](int i) {
            whole.exported->read(whole.written, static_cast<std::uint64_t>(i) * nfs_bench_chunk,
                                 nfs_bench_chunk);
        });
        // Milliseconds become seconds before dividing: 2 ms per chunk gives 0.125 / 0.002 = 62.5
        // MiB/s.
        std::printf("%-44s %9.3f ms per chunk, %8.1f MiB/s\n", "WRITE 32 MiB in 128 KiB chunks",
                    write.wall, 0.125 / (write.wall / 1e3));
        std::printf("%-44s %9.3f ms per chunk, %8.1f MiB/s\n", "READ 32 MiB in 128 KiB chunks",
                    read.wall, 0.125 / (read.wall / 1e3));
    }
    Served small(1'000, root.path() / "small");
    Served large(100'000, root.path() / "large");
    const auto [at_small, at_large] = bench::alternated(
        5, 50,
        [&](int i) {
            // Offsets wrap after eight chunks (i = 9 writes at 131,072 again), so "w.bin" stays
            // within 1 MiB in both stores and the ratio reflects the node count, not a growing
            // file.
            small.exported->write(small.written,
                                  static_cast<std::uint64_t>(i % 8) * nfs_bench_chunk, chunk);
        },
        [&](int i) {
            large.exported->write(large.written,
                                  static_cast<std::uint64_t>(i % 8) * nfs_bench_chunk, chunk);
        });
    const double ratio = at_large.wall / at_small.wall;
    std::printf("%-44s %12s %12s %8s\n", "call", "1,000", "100,000", "ratio");
    std::printf("%-44s %9.3f ms %9.3f ms %8.2f%s\n", "WRITE 128 KiB", at_small.wall, at_large.wall,
                ratio, ratio <= 1.5 ? "" : "  (bound 1.5)");
    // Otherwise left alone, so a 1 that `main` already took from `pass_rows` survives.
    if (ratio > 1.5) status = 1;
}

}  // namespace
