// The S3 state the S3 benchmarks work on: the real catalog and the real sealed store in a fresh
// directory on /dev/shm (else QUORAVIN_BENCH_DIR), so that fsyncs do not hide the processor's
// cost, holding one bucket "bench" of `count` empty objects named "key-<n>". For benchmarks only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"
#include "services/s3/catalog/sqlite_catalog.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::bench {

namespace fs = std::filesystem;
using services::s3::Bucket;
using services::s3::S3;

inline fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    fs::path parent = base                           ? fs::path(base)
                      : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                     : fs::current_path();
    std::string pattern = (parent / "s3-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
}

inline std::unique_ptr<S3> open_state(const fs::path& root, services::s3::S3Limits limits = {}) {
    auto plain = clients::objects::DiskObjects::open(root / "s3");
    auto store = std::make_shared<clients::encrypted_objects::EncryptedObjects>(
        std::move(plain),
        clients::catalog::protection::SecretProtector::open_or_create(root / "s3" / ".sse-key"));
    auto catalog =
        services::s3::catalog::SqliteCatalog::open(root / "s3" / "catalog.sqlite", "000000000000");
    auto s3 = S3::persistent(std::move(store), std::move(catalog),
                             std::make_shared<services::ids::RandomIds>(),
                             std::make_shared<services::clock::SystemClock>());
    return S3::with_limits(std::move(s3), limits);
}

inline models::s3::ObjectPtr record(S3& s3, const std::string& blob, std::uint64_t size) {
    models::s3::Object object;
    object.blob = blob;
    object.etag = "\"0123456789abcdef0123456789abcdef\"";
    object.size = size;
    object.modified = s3.clock().now();
    object.headers["content-type"] = "application/octet-stream";
    return models::s3::seal(std::move(object));
}

// Creates the bucket `name` holding `count` empty objects named "key-<n>", in one commit.
inline void fill_bucket(S3& s3, const std::string& name, std::size_t count) {
    Bucket bucket;
    bucket.name = name;
    bucket.region = "us-east-1";
    for (std::size_t n = 0; n < count; ++n) {
        const std::string blob = s3.ids().uuid();
        s3.blob_store().put(blob, "");
        bucket.objects.insert_or_assign("key-" + std::to_string(n), record(s3, blob, 0));
    }
    s3.state().commit(nullptr, &bucket);
}

// The data directories made by this run, removed when it ends.
struct Roots {
    std::map<std::size_t, fs::path> paths;
    ~Roots() {
        for (const auto& [count, path] : paths) fs::remove_all(path);
    }
};

// A data directory holding one bucket of `count` empty objects, made once per size.
inline const fs::path& filled(std::size_t count) {
    static Roots made;
    auto& roots = made.paths;
    auto found = roots.find(count);
    if (found != roots.end()) return found->second;
    const fs::path root = bench_root();
    fill_bucket(*open_state(root), "bench", count);
    return roots.emplace(count, root).first->second;
}

}  // namespace quoravin::bench
