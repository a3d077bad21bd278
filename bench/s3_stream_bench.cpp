// The readers of streamed uploads over 256 MiB held in memory, one run each, beside the bare
// passes they are made of: MD5, SHA-256 and CRC-32 over the same buffer. `CheckedReader` with a
// CRC-32 checksum (MD5 for the ETag, CRC-32) and with a payload digest (MD5 and SHA-256);
// `ChunkReader` over an unsigned body with a CRC-32 trailer, and over a chunk-signed body (the
// SHA-256 of every chunk and its signature). Reads of 64 KiB, as the transport issues them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "models/raw_call.hpp"
#include "routes/s3/chunks.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "models/sigv4/primitives.hpp"
#include "services/s3/checksum.hpp"
#include "services/s3/streaming.hpp"

namespace {

using namespace quoravin;
namespace checksum = services::s3::checksum;
namespace chunks = routes::s3::chunks;

constexpr std::size_t kSize = 256u << 20;
constexpr std::size_t kPiece = 65536;

const std::string& payload() {
    static const std::string bytes = [] {
        std::string out(kSize, '\0');
        std::uint64_t state = 88172645463325252ULL;
        for (auto& c : out) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        return out;
    }();
    return bytes;
}

chunks::ChunkSignature chain() {
    models::raw_call::RawCall call;
    call.method = "PUT";
    call.path = "/bench/object";
    call.add_header("x-amz-date", "20130524T000000Z");
    call.add_header(
        "Authorization",
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
        "SignedHeaders=host;x-amz-date,"
        "Signature=4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");
    return services::iam::authentication::signature::chunk_signature(
        call, "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
}

std::string crc32_text(std::string_view data) {
    return checksum::crc_text(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()), 4);
}

// The payload framed as aws-chunked: 64 KiB chunks, signed through `signer` when given.
std::string framed(std::optional<chunks::ChunkSignature> signer) {
    const auto& data = payload();
    std::string out;
    out.reserve(data.size() + data.size() / 512 + 4096);
    const auto add = [&](std::string_view piece) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += size;
        if (signer) {
            out += ";chunk-signature=" +
                   signer->sign_chunk(services::iam::authentication::signature::hash(piece));
        }
        out += "\r\n";
        if (!piece.empty()) {
            out.append(piece);
            out += "\r\n";
        }
    };
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        add(std::string_view(data).substr(at, kPiece));
    }
    add({});
    if (!signer) out += "x-amz-checksum-crc32:" + crc32_text(data) + "\r\n";
    out += "\r\n";
    return out;
}

void drain(clients::objects::ByteReader& reader) {
    std::string buffer(kPiece, '\0');
    while (reader.read(buffer.data(), buffer.size()) > 0) {
    }
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_BareMd5(benchmark::State& state) {
    payload();  // made before the timed loop
    for (auto _ : state) {
        auto digest = checksum::RunningDigest::md5();
        digest.update(payload().data(), payload().size());
        benchmark::DoNotOptimize(digest.finish());
    }
    finish(state);
}

void BM_BareSha256(benchmark::State& state) {
    payload();
    for (auto _ : state) {
        auto digest = checksum::RunningDigest::sha256();
        digest.update(payload().data(), payload().size());
        benchmark::DoNotOptimize(digest.finish());
    }
    finish(state);
}

void BM_BareCrc32(benchmark::State& state) {
    payload();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_text(payload()));
    finish(state);
}

void BM_CheckedReaderCrc32(benchmark::State& state) {
    const services::s3::streaming::Checksums expected = {
        {"x-amz-checksum-crc32", crc32_text(payload())}};
    for (auto _ : state) {
        clients::objects::ViewReader source(payload());
        services::s3::streaming::CheckedReader reader(
            source, expected, std::make_shared<services::s3::streaming::FailureSlot>(), kSize,
            std::nullopt);
        drain(reader);
    }
    finish(state);
}

void BM_CheckedReaderPayloadDigest(benchmark::State& state) {
    const auto digest = models::sigv4::hash(payload());
    for (auto _ : state) {
        clients::objects::ViewReader source(payload());
        services::s3::streaming::CheckedReader reader(
            source, {}, std::make_shared<services::s3::streaming::FailureSlot>(), kSize, digest);
        drain(reader);
    }
    finish(state);
}

void BM_ChunkReaderUnsignedTrailer(benchmark::State& state) {
    const auto body = framed(std::nullopt);
    for (auto _ : state) {
        clients::objects::ViewReader source(body);
        chunks::ChunkReader reader(source, std::nullopt, "x-amz-checksum-crc32", false,
                                   std::make_shared<chunks::FailureSlot>());
        drain(reader);
    }
    finish(state);
}

void BM_ChunkReaderSigned(benchmark::State& state) {
    const auto body = framed(chain());
    for (auto _ : state) {
        clients::objects::ViewReader source(body);
        chunks::ChunkReader reader(source, chain(), "", false,
                                   std::make_shared<chunks::FailureSlot>());
        drain(reader);
    }
    finish(state);
}

BENCHMARK(BM_BareMd5)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSha256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCrc32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedReaderCrc32)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedReaderPayloadDigest)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkReaderUnsignedTrailer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkReaderSigned)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
