// The Parameter Store's calls through its request layer (the JSON body read, the store's engine,
// the reply written), with 1,000 and with 100,000 parameters stored in one region: GetParameter
// of a String and of a SecureString decrypted, GetParameters of ten names, GetParametersByPath
// recursive and one level, each at its first page and at a page deep in the listing, and
// PutParameter with Overwrite (its record durable in the change log). Each store is started on a
// stored document, as the server starts it. The two sizes are measured in turns within one run,
// so that a loaded machine weighs on each alike. Prints the cost of each call at each size and
// the ratio: the cost at 100,000 parameters must stay within 1.5 times the cost at 1,000.
// QUORAVIN_BENCH_ONLY, when set, keeps the calls whose name holds its text (for a profile).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/ssm/parameter_store_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/ssm/parameter_store.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";
constexpr int turns = 5;

template <class Step>
double per_call(int rounds, Step&& step) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) step(i);
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / rounds;
}

std::shared_ptr<const clients::catalog::protection::SecretProtector> protector() {
    static const auto made = [] {
        std::array<unsigned char, 32> key{};
        key.fill(3);
        return clients::catalog::protection::SecretProtector::from_key(key);
    }();
    return made;
}

AwsRequest request(const std::string& operation, const json& body) {
    AwsRequest out;
    out.region = Region(region);
    out.service = ServiceName("ssm");
    out.method = "POST";
    out.path = "/";
    out.headers["x-amz-target"] = "AmazonSSM." + operation;
    out.body = body.dump();
    return out;
}

// A store whose document holds `count` parameters of the region: half of them directly under
// /flat, half under /tree in groups of 100, every tenth a SecureString; all Advanced, whose
// quota holds 100,000 in a region.
struct Stored {
    Stored(int count, const fs::path& directory) {
        json parameters = json::array();
        for (int n = 0; n < count; ++n) {
            const auto name = n % 2 == 0 ? fmt::format("/flat/p{:06}", n)
                                         : fmt::format("/tree/g{:04}/p{:06}", n / 200, n);
            const auto arn = fmt::format("arn:aws:ssm:{}:{}:parameter{}", region, account, name);
            const bool secure = n % 10 == 1;
            const auto value = fmt::format("value-{:06}", n);
            const json version = {
                {"number", 1},
                {"value", secure ? protector()->protect(value, arn + ":1") : value},
                {"kind", secure ? "SecureString" : "String"},
                {"modified", 1'700'000'000.5},
                {"description", nullptr},
                {"pattern", nullptr},
                {"tier", "Advanced"},
                {"policies", json::array()},
                {"expires", nullptr},
                {"key_id", nullptr}};
            parameters.push_back(json::array({json::array({region, name}),
                                              {{"name", name},
                                               {"arn", arn},
                                               {"versions", {{"1", version}}},
                                               {"labels", json::object()},
                                               {"tags", json::object()}}}));
            (secure ? secure_names : names).push_back(name);
        }
        std::sort(names.begin(), names.end());
        std::sort(parameters.begin(), parameters.end());
        const std::string name_space = std::string(account) + "/ssm";
        store = std::make_shared<services::ssm::ParameterStore>(
            account, std::make_shared<services::clock::SystemClock>(), name_space);
        store->with_protector(protector());
        store->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(
                true, json{{"account", account},
                           {"parameters", std::move(parameters)},
                           {"schema", 1},
                           {"settings", json::array()}}),
            std::make_shared<clients::catalog::ChangeLog>(directory, "ssm", name_space, nullptr,
                                                          clients::catalog::ChangeLog::Options{}));
        endpoint = std::make_unique<routes::ssm::ParameterStoreEndpoint>(store);
        deep = static_cast<std::uint64_t>(count) / 4;
    }

    // One call; aborts unless it succeeded.
    void call(const std::string& operation, const json& body) const {
        const auto reply = endpoint->respond(request(operation, body));
        if (reply.status != 200) {
            std::fprintf(stderr, "%s failed: %s\n", operation.c_str(),
                         std::string(reply.body.view()).c_str());
            std::abort();
        }
    }
    // A page of GetParametersByPath starting at `start`, with the token the first pages give.
    json by_path(const std::string& path, bool recursive, std::uint64_t start) const {
        json body = {{"Path", path}, {"Recursive", recursive}, {"MaxResults", 10}};
        if (start == 0) return body;
        const auto scope = routes::protocol::catalog_json::page_scope(
            request("GetParametersByPath", body), "GetParametersByPath", body.dump());
        body["NextToken"] = routes::protocol::catalog_json::next_token(start, scope);
        return body;
    }
    const std::string& name(int i) const {
        return names[static_cast<std::size_t>(i) * 7919 % names.size()];
    }

    std::vector<std::string> names;
    std::vector<std::string> secure_names;
    std::shared_ptr<services::ssm::ParameterStore> store;
    std::unique_ptr<routes::ssm::ParameterStoreEndpoint> endpoint;
    std::uint64_t deep = 0;
};

struct Measure {
    std::string what;
    int rounds;
    std::function<void(const Stored&, int)> step;
};

std::vector<Measure> measures() {
    return {
        {"GetParameter String", 20'000,
         [](const Stored& s, int i) {
             s.call("GetParameter", {{"Name", s.name(i)}});
         }},
        {"GetParameter SecureString decrypted", 20'000,
         [](const Stored& s, int i) {
             const auto& name =
                 s.secure_names[static_cast<std::size_t>(i) * 7919 % s.secure_names.size()];
             s.call("GetParameter", {{"Name", name}, {"WithDecryption", true}});
         }},
        {"GetParameters of ten", 4'000,
         [](const Stored& s, int i) {
             json names = json::array();
             for (int k = 0; k < 10; ++k) names.push_back(s.name(i * 10 + k));
             s.call("GetParameters", {{"Names", names}});
         }},
        {"GetParametersByPath recursive, first page", 5'000,
         [](const Stored& s, int) { s.call("GetParametersByPath", s.by_path("/tree", true, 0)); }},
        {"GetParametersByPath recursive, deep page", 5'000,
         [](const Stored& s, int) {
             s.call("GetParametersByPath", s.by_path("/tree", true, s.deep / 2));
         }},
        {"GetParametersByPath one level, first page", 5'000,
         [](const Stored& s, int) { s.call("GetParametersByPath", s.by_path("/flat", false, 0)); }},
        {"GetParametersByPath one level, deep page", 5'000,
         [](const Stored& s, int) {
             s.call("GetParametersByPath", s.by_path("/flat", false, s.deep));
         }},
        {"PutParameter with overwrite", 400,
         [](const Stored& s, int i) {
             s.call(
                 "PutParameter",
                 {{"Name", s.name(i)}, {"Value", fmt::format("next-{}", i)}, {"Overwrite", true}});
         }},
    };
}

fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    const fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
    std::string pattern = (parent / "ssm-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
}

}  // namespace

int main() {
    const auto root = bench_root();
    int status = 0;
    {
        const Stored small(1'000, root / "small");
        const Stored large(100'000, root / "large");
        auto all = measures();
        if (const char* only = std::getenv("QUORAVIN_BENCH_ONLY")) {
            std::erase_if(all,
                          [&](const Measure& m) { return m.what.find(only) == std::string::npos; });
        }
        std::vector<double> at_small(all.size(), 1e300), at_large(all.size(), 1e300);
        for (const auto& measure : all) {
            per_call(measure.rounds / 10, [&](int i) { measure.step(small, i); });
            per_call(measure.rounds / 10, [&](int i) { measure.step(large, i); });
        }
        for (int turn = 0; turn < turns; ++turn) {
            for (std::size_t m = 0; m < all.size(); ++m) {
                const auto& measure = all[m];
                at_small[m] = std::min(
                    at_small[m], per_call(measure.rounds, [&](int i) { measure.step(small, i); }));
                at_large[m] = std::min(
                    at_large[m], per_call(measure.rounds, [&](int i) { measure.step(large, i); }));
            }
        }
        std::printf("%-44s %12s %12s %8s\n", "call", "1,000", "100,000", "ratio");
        for (std::size_t m = 0; m < all.size(); ++m) {
            const double ratio = at_large[m] / at_small[m];
            std::printf("%-44s %9.0f ns %9.0f ns %8.2f%s\n", all[m].what.c_str(), at_small[m],
                        at_large[m], ratio, ratio <= 1.5 ? "" : "  (bound 1.5)");
            if (ratio > 1.5) status = 1;
        }
    }
    fs::remove_all(root);
    return status;
}
