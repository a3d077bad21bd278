// Header-signature verification per second on one core, and the share of its cost that the
// signing-key derivation and the canonical hashing take.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "models/raw_call.hpp"
#include "services/iam/authentication/signature/verify.hpp"

namespace sig = quoravin::services::iam::authentication::signature;

namespace {

constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// The same instant as the X-Amz-Date header below, 2026-03-14 15:09:26 UTC. A fixed time keeps the
// request from growing too old to verify, so the two must change together.
const auto kNow = sig::Instant(std::chrono::seconds(1773500966));

// A DynamoDB PutItem as an SDK sends it, signed here once.
quoravin::models::raw_call::RawCall signed_call() {
    quoravin::models::raw_call::RawCall call;
    call.method = "POST";
    call.path = "/";
    call.body = std::string(R"({"TableName":"orders","Item":{"id":{"S":"o-1234567890"},)"
                            R"("customer":{"S":"c-42"},"total":{"N":"129.95"}}})");
    // Signature Version 4 wants these names in lower case and sorted. User-Agent is added to the
    // call below but left out here, so it travels unsigned.
    const std::string signed_names =
        "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-target;x-amz-user-agent";
    call.add_header("Content-Type", "application/x-amz-json-1.0");
    call.add_header("Host", "dynamodb.us-east-1.amazonaws.com");
    call.add_header("X-Amz-Content-SHA256", sig::hash(call.body.view()));
    call.add_header("X-Amz-Date", "20260314T150926Z");
    call.add_header("X-Amz-Target", "DynamoDB_20120810.PutItem");
    call.add_header("X-Amz-User-Agent", "aws-sdk-js/3.0.0 ua/2.1 os/linux lang/js md/nodejs#20");
    call.add_header("User-Agent",
                    "Boto3/1.43 md/Botocore#1.43 ua/2.1 os/linux#6.1 lang/python#3.11");

    // Method, path and an empty query string, each ending its own line.
    std::string canonical = "POST\n/\n\n";
    // The order must be that of signed_names, or the hash differs from the one the verifier
    // computes and the signature fails.
    for (std::string_view name : {"content-type", "host", "x-amz-content-sha256", "x-amz-date",
                                  "x-amz-target", "x-amz-user-agent"})
        canonical += std::string(name) + ":" + std::string(*call.header(name)) + "\n";
    // Each header line already ends in a newline, so this one makes the blank line that the
    // canonical form needs before the signed names.
    canonical += "\n" + signed_names + "\n" + sig::hash(call.body.view());
    // The date, region and service here must equal those given to signing_key below and the day in
    // X-Amz-Date.
    std::string scope = "20260314/us-east-1/dynamodb/aws4_request";
    std::string to_sign =
        "AWS4-HMAC-SHA256\n20260314T150926Z\n" + scope + "\n" + sig::hash(canonical);
    auto key = sig::signing_key(kSecret, "20260314", "us-east-1", "dynamodb");
    call.add_header("Authorization", "AWS4-HMAC-SHA256 Credential=AKIAQUORAVINEXAMPLE1/" + scope +
                                         ", SignedHeaders=" + signed_names +
                                         ", Signature=" + sig::hex(sig::hmac(key, to_sign)));
    return call;
}

void VerifyHeaderSignature(benchmark::State& state) {
    auto call = signed_call();
    // Hashed once outside the loop, so this hash is not part of the measured time; HashBody gives
    // its cost separately.
    auto payload = sig::hash(call.body.view());
    try {
        // One checked call before the timing: a request that does not verify ends the run with its
        // reason, where otherwise the figure would be that of a refusal.
        sig::verify_digest(call, kSecret, kNow, payload);
    } catch (const std::exception& error) {
        std::cerr << "the benchmark request does not verify: " << error.what() << "\n";
        std::abort();
    }
    for (auto _ : state) sig::verify_digest(call, kSecret, kNow, payload);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VerifyHeaderSignature);

// Uses the same secret, date, region and service as the signed request, so its time can be set
// against that of VerifyHeaderSignature. DoNotOptimize keeps the compiler from dropping a result
// nobody reads.
void DeriveSigningKey(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sig::signing_key(kSecret, "20260314", "us-east-1", "dynamodb"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DeriveSigningKey);

void HashBody(benchmark::State& state) {
    auto call = signed_call();
    // Only the hash is timed; the call is built and signed before the loop.
    for (auto _ : state) benchmark::DoNotOptimize(sig::hash(call.body.view()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HashBody);

}  // namespace

BENCHMARK_MAIN();
