// S3 server-side encryption through the S3 service, one run, on the real catalog and sealed
// store (bench/s3_bench_state.hpp): PUT and GET of 64 KiB and 16 MiB objects under SSE-C,
// SSE-KMS and dual-layer SSE-KMS beside SSE-S3 (the store's own sealing), each with its ratio
// to SSE-S3. A PUT settles its encryption and streams the body in, a GET settles the read's keys
// and reads the body in 64 KiB pieces, as the REST routes do; KMS is the real one, deciding for
// the account root. Then a 4 KiB ranged GET of a 1 GiB SSE-KMS object beside the same of a
// 1 MiB one: only the covering blocks are read, so the two must stay within 1.5 times (in
// processor time; the exit status says whether they did), both written before either is read
// and read in turn. Times are the best of three runs, elapsed and in processor time of the
// whole process.
//
//   build-bench/bench/s3_sse_bench
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "models/base64.hpp"
#include "per_call.hpp"
#include "s3_bench_state.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/key_authorizer.hpp"
#include "services/kms/kms.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/stored_encryption/encryption.hpp"

namespace {

using namespace quoravin;
using services::s3::Headers;
using services::s3::S3;
using Clock = std::chrono::steady_clock;

constexpr const char* account = "000000000000";
const models::caller::Caller root{std::string("arn:aws:iam::") + account + ":root", "", "AKIAROOT",
                                  ""};

using bench::Cost;
using bench::per_call_ms;

std::string random_bytes(std::size_t size) {
    std::string out(size, '\0');
    std::mt19937_64 random(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto value = random();
        std::memcpy(out.data() + i, &value, 8);
    }
    return out;
}

// A body of `size` bytes made as it is read, so that a 1 GiB upload is never held.
class GeneratedBody final : public clients::objects::ByteReader {
  public:
    explicit GeneratedBody(std::uint64_t size) : left_(size), piece_(random_bytes(65536)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({size, left_, 65536}));
        std::memcpy(buffer, piece_.data(), n);
        left_ -= n;
        return n;
    }

  private:
    std::uint64_t left_;
    std::string piece_;
};

struct Mode {
    std::string name;
    Headers headers;  // what the request names
};

std::vector<Mode> modes(const std::string& key_arn) {
    const std::string customer_key(32, 'c');
    auto digest = services::s3::checksum::RunningDigest::md5();
    digest.update(customer_key.data(), customer_key.size());
    const std::string prefix = "x-amz-server-side-encryption-customer-";
    return {
        {"SSE-S3", {{"x-amz-server-side-encryption", "AES256"}}},
        {"SSE-C",
         {{prefix + "algorithm", "AES256"},
          {prefix + "key", models::base64::encode(customer_key)},
          {prefix + "key-md5", models::base64::encode(digest.finish())}}},
        {"SSE-KMS",
         {{"x-amz-server-side-encryption", "aws:kms"},
          {"x-amz-server-side-encryption-aws-kms-key-id", key_arn}}},
        {"DSSE-KMS",
         {{"x-amz-server-side-encryption", "aws:kms:dsse"},
          {"x-amz-server-side-encryption-aws-kms-key-id", key_arn}}},
    };
}

// The read headers of a mode: the customer key of SSE-C, nothing else.
Headers read_headers(const Mode& mode) {
    Headers out;
    for (const auto& [name, value] : mode.headers) {
        if (name.starts_with(services::s3::encryption::customer_prefix)) out.emplace(name, value);
    }
    return out;
}

void put(S3& s3, const std::string& key, const Mode& mode, clients::objects::ByteReader& body,
         std::uint64_t size) {
    Headers headers = mode.headers;
    const auto encryption = s3.encryption().encryption_write("bench", headers, root);
    s3.objects().put_reader_context("bench", key, size, body, std::move(headers), {}, std::nullopt,
                                    std::nullopt, {}, std::nullopt, encryption);
}

// Reads [start, end) of `key` as a GET does; the bytes read.
std::uint64_t get(S3& s3, const std::string& key, const Mode& mode, std::uint64_t start,
                  std::optional<std::uint64_t> end = std::nullopt) {
    const auto record = s3.objects().metadata("bench", key, std::nullopt);
    const auto encryption = s3.encryption().encryption_read(*record, read_headers(mode), root);
    auto reader = s3.objects().open_object_reader_settled(
        "bench", key, std::nullopt, start, end.value_or(record->size), record->blob, encryption);
    std::uint64_t read = 0;
    std::vector<char> piece(65536);
    while (const auto n = reader->read(piece.data(), piece.size())) read += n;
    return read;
}

}  // namespace

int main() {
    const auto root_dir = bench::bench_root();
    auto s3 = std::shared_ptr<S3>(bench::open_state(root_dir));
    s3->bucket_settings().create_bucket_with_acl("bench", "us-east-1", std::nullopt);
    auto iam = std::make_shared<services::iam::directory::Iam>(
        account, std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::SystemClock>());
    auto kms = std::make_shared<services::kms::Kms>(
        account, std::make_shared<services::clock::SystemClock>(),
        std::make_shared<services::iam::IamKeyAuthorizer>(iam), std::string(account) + "/kms");
    s3->encryption().set_encryption_provider(kms);
    const auto key_arn = kms->create(root, "us-east-1")["KeyMetadata"]["Arn"].get<std::string>();
    const auto all = modes(key_arn);

    std::puts("size     mode      PUT ms  cpu ms  ×SSE-S3 (cpu)   GET ms  cpu ms  ×SSE-S3 (cpu)");
    for (const std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {
        const std::string body = random_bytes(size);
        const int rounds = size < (1u << 20) ? 300 : 8;
        Cost put_base, get_base;
        for (const auto& mode : all) {
            const std::string key = mode.name + "-" + std::to_string(size);
            const Cost put_cost = per_call_ms(3, rounds, [&](int) {
                clients::objects::ViewReader reader(body);
                put(*s3, key, mode, reader, size);
            });
            const Cost get_cost = per_call_ms(3, rounds, [&](int) {
                if (get(*s3, key, mode, 0) != size) std::abort();
            });
            if (mode.name == "SSE-S3") {
                put_base = put_cost;
                get_base = get_cost;
            }
            std::puts(fmt::format("{:<8} {:<8} {:>7.3f} {:>7.3f} {:>5.2f} ({:>4.2f}) {:>8.3f} "
                                  "{:>7.3f} {:>5.2f} ({:>4.2f})",
                                  size < (1u << 20) ? "64 KiB" : "16 MiB", mode.name, put_cost.wall,
                                  put_cost.cpu, put_cost.wall / put_base.wall,
                                  put_cost.cpu / put_base.cpu, get_cost.wall, get_cost.cpu,
                                  get_cost.wall / get_base.wall, get_cost.cpu / get_base.cpu)
                          .c_str());
        }
    }

    // A 4 KiB ranged GET at offsets spread over each object. Both objects are written first and
    // their reads measured in turn, so that neither is measured in the wake of the 1 GiB write
    // (its freed pages and cold caches) while the other is not.
    const auto& kms_mode = all[2];
    const std::uint64_t sizes[] = {std::uint64_t{1} << 20, std::uint64_t{1} << 30};
    for (const std::uint64_t size : sizes) {
        GeneratedBody body(size);
        const auto began = Clock::now();
        put(*s3, "ranged-" + std::to_string(size), kms_mode, body, size);
        const std::chrono::duration<double> wrote = Clock::now() - began;
        std::puts(fmt::format("{} SSE-KMS object written in {:.2f} s",
                              size < (1u << 30) ? "1 MiB" : "1 GiB", wrote.count())
                      .c_str());
    }
    Cost ranged[2];
    std::mt19937_64 random(7);
    for (int run = 0; run < 3; ++run) {
        for (int which = 0; which < 2; ++which) {
            const std::uint64_t size = sizes[which];
            const std::string key = "ranged-" + std::to_string(size);
            const Cost cost = per_call_ms(1, 1000, [&](int) {
                const std::uint64_t start = random() % (size - 4096);
                if (get(*s3, key, kms_mode, start, start + 4096) != 4096) std::abort();
            });
            ranged[which].wall = std::min(ranged[which].wall, cost.wall);
            ranged[which].cpu = std::min(ranged[which].cpu, cost.cpu);
        }
    }
    for (int which = 0; which < 2; ++which) {
        std::puts(fmt::format("4 KiB ranged GET of a {} SSE-KMS object: {:.1f} µs, cpu {:.1f} µs",
                              which == 0 ? "1 MiB" : "1 GiB", ranged[which].wall * 1000,
                              ranged[which].cpu * 1000)
                      .c_str());
    }
    // The bound is judged on the work done, the processor time: on a loaded machine the elapsed
    // time also holds the waits for a processor.
    const double ratio = ranged[1].cpu / ranged[0].cpu;
    std::puts(fmt::format("1 GiB / 1 MiB: elapsed {:.2f}, cpu {:.2f} (bound 1.5): {}",
                          ranged[1].wall / ranged[0].wall, ratio,
                          ratio <= 1.5 ? "within" : "PAST THE BOUND")
                  .c_str());
    s3.reset();
    std::filesystem::remove_all(root_dir);
    return ratio <= 1.5 ? 0 : 1;
}
