// The wire rows of bench/s3files_nfs_bench (included by it), against a running server that
// bench/s3files_nfs_bench.py started: a 32 MiB file written and then read in 128 KiB chunks over
// NFSv3 (libnfs, one mount) beside PutObject and GetObject of the same 128 KiB chunks over
// signed keep-alive HTTP (bench/load's Session) to the bucket under the same file system, each
// per chunk, with the ratio NFS / HTTP.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <nfsc/libnfs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "load/signed_load.hpp"

namespace {

constexpr std::size_t wire_chunk = 128 * 1024;
constexpr std::size_t wire_chunks = 32 * 1024 * 1024 / wire_chunk;

// One NFS mount of the export "/" on 127.0.0.1:`port` (NFS and MOUNT on the one port).
class WireMount {
  public:
    explicit WireMount(const std::string& port) : nfs_(nfs_init_context()) {
        if (nfs_ == nullptr) throw std::runtime_error("no libnfs context");
        const auto url = "nfs://127.0.0.1/?nfsport=" + port + "&mountport=" + port;
        nfs_url* parsed = nfs_parse_url_dir(nfs_, url.c_str());
        if (parsed == nullptr) fail("url");
        const int mounted = nfs_mount(nfs_, parsed->server, parsed->path);
        nfs_destroy_url(parsed);
        if (mounted != 0) fail("mount");
    }
    WireMount(const WireMount&) = delete;
    WireMount& operator=(const WireMount&) = delete;
    ~WireMount() { nfs_destroy_context(nfs_); }

    nfsfh* open(const char* path, bool create) {
        nfsfh* file = nullptr;
        const int done = create ? nfs_create(nfs_, path, O_RDWR, 0666, &file)
                                : nfs_open(nfs_, path, O_RDONLY, &file);
        if (done != 0) fail("open");
        return file;
    }
    void write(nfsfh* file, std::uint64_t offset, std::string& data) {
        if (nfs_pwrite(nfs_, file, offset, data.size(), data.data()) !=
            static_cast<int>(data.size())) {
            fail("WRITE");
        }
    }
    void read(nfsfh* file, std::uint64_t offset, std::vector<char>& buffer) {
        if (nfs_pread(nfs_, file, offset, buffer.size(), buffer.data()) !=
            static_cast<int>(buffer.size())) {
            fail("READ");
        }
    }
    void close(nfsfh* file) { nfs_close(nfs_, file); }

  private:
    [[noreturn]] void fail(const char* what) {
        throw std::runtime_error(std::string(what) + ": " + nfs_get_error(nfs_));
    }

    nfs_context* nfs_;
};

// Milliseconds per call of `call(i)`, i from 0 to `count` - 1.
template <class Call>
double wire_ms(std::size_t count, Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) call(i);
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(count);
}

void wire_row(const char* name, double nfs_ms, const char* http_name, double http_ms) {
    std::printf("%-36s %9.3f ms %8.1f MiB/s   %-22s %9.3f ms %8.1f MiB/s   ratio %5.2f\n", name,
                nfs_ms, 0.125 / (nfs_ms / 1e3), http_name, http_ms, 0.125 / (http_ms / 1e3),
                nfs_ms / http_ms);
}

// `endpoint` "http://127.0.0.1:PORT", the root's keys, the mount target's NFS port and the
// bucket under the file system. Answers the exit status.
inline int wire_rows(const std::string& endpoint, const std::string& access_key,
                     const std::string& secret_key, const std::string& port,
                     const std::string& bucket) {
    using quoravin::bench::load::CallOptions;
    using quoravin::bench::load::Endpoint;
    using quoravin::bench::load::Session;
    using quoravin::bench::load::Template;
    try {
        WireMount mount(port);
        auto target = Endpoint::parse(endpoint);
        target.access_key = access_key;
        target.secret_key = secret_key;
        Session session(target);
        std::string chunk(wire_chunk, 'x');
        std::vector<char> buffer(wire_chunk);

        nfsfh* file = mount.open("/wire.bin", true);
        const double nfs_write = wire_ms(wire_chunks, [&](std::size_t i) {
            chunk[0] = static_cast<char>('a' + i % 26);
            mount.write(file, i * wire_chunk, chunk);
        });
        mount.close(file);
        file = mount.open("/wire.bin", false);
        const double nfs_read =
            wire_ms(wire_chunks, [&](std::size_t i) { mount.read(file, i * wire_chunk, buffer); });
        mount.close(file);

        const Template put{"PutObject", "s3", "PUT", "/", {}};
        const Template get{"GetObject", "s3", "GET", "/", {}};
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < wire_chunks; ++i)
            paths.push_back(fmt::format("/{}/wire/chunk-{}", bucket, i));
        std::uint64_t refused = 0;
        const double http_put = wire_ms(wire_chunks, [&](std::size_t i) {
            CallOptions options;
            options.path = paths[i];
            if (session.call(put, chunk, options).status != 200) ++refused;
        });
        const double http_get = wire_ms(wire_chunks, [&](std::size_t i) {
            CallOptions options;
            options.path = paths[i];
            if (session.call(get, "", options).length != wire_chunk) ++refused;
        });
        std::printf("32 MiB in 128 KiB chunks, per chunk:\n");
        wire_row("WRITE over NFS (libnfs)", nfs_write, "PutObject, signed", http_put);
        wire_row("READ over NFS (libnfs)", nfs_read, "GetObject, signed", http_get);
        if (refused != 0) {
            std::fprintf(stderr, "%llu signed calls failed\n",
                         static_cast<unsigned long long>(refused));
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "s3files_nfs_bench: %s\n", error.what());
        return 2;
    }
}

}  // namespace
