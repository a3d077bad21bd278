// Role sessions as their number grows, in one run: a session-signed IAM ListRoles authenticated
// and decided with 100 and with 10,000 stored sessions (each should cost the same), and an
// AssumeRole with 10,000 stored sessions beside a bare save of the same document through the
// same store (the save is what an issue cannot avoid), and a workload issue (as Lambda and ECS
// ask for credentials) with 100 and with 10,000 stored sessions. The sealed IAM store lives on /dev/shm
// (else QUORAVIN_BENCH_DIR).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "models/endpoint.hpp"
#include "models/raw_call.hpp"
#include "models/sigv4/primitives.hpp"
#include "routes/gateway/call_facts.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/catalog/book.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/ids/id_source.hpp"

namespace {

using namespace quoravin;
namespace fs = std::filesystem;
namespace sig = models::sigv4;
using services::iam::authentication::VerifiedIdentity;
using services::iam::sessions::RoleSession;

constexpr const char* account = "000000000000";
const std::string role_arn = std::string("arn:aws:iam::") + account + ":role/app";
// The caller in assume_role. The role's trust policy is built from this ARN, so the identity and
// the policy agree as long as both read it from here.
const VerifiedIdentity root{"", std::string("arn:aws:iam::") + account + ":root", "AKIAROOT"};
// The clock stands still, so one signature stays valid for the whole run.
constexpr std::int64_t start_ms = 1773500966000;  // 2026-03-14T15:09:26Z
// Must name the same instant as start_ms, because the Iam's clock is set to that and the signature
// carries this date. Its day, 20260314, is repeated in the credential scope and the signing key
// below.
constexpr const char* amz_date = "20260314T150926Z";

// Makes a fresh directory for one account. QUORAVIN_BENCH_DIR wins when it is set, even where
// /dev/shm exists; the current directory is the last choice. mkdtemp overwrites the six X
// characters in place, which is why the pattern is a mutable string. It creates no parent
// directories, so the chosen parent must already exist.
fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    const fs::path parent = base                           ? fs::path(base)
                            : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                           : fs::current_path();
    std::string pattern = (parent / "sts-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
}

// One IAM directory on disk with its sessions filled in. The account owns its directory: the
// destructor body removes it before the members are destroyed, so store and iam still exist at
// that moment.
struct Account {
    fs::path root;
    std::shared_ptr<clients::catalog::DiskSnapshotStore> store;
    std::shared_ptr<services::iam::directory::Iam> iam;
    RoleSession session;  // issued through AssumeRole; the others are copies under other keys
    ~Account() { fs::remove_all(root); }
};

// An account whose role "app" (trusting the root and Lambda, allowed iam:List*) has `count` stored
// sessions, made once per count.
Account& account_with(std::size_t count) {
    // Lives until the program exits, so a benchmark function that the library enters again finds
    // its account ready. The unique_ptr keeps the returned reference valid while further counts
    // are added. Accounts are shared by count: the benchmarks that ask for count - 1 with 10,000
    // all work on the account of 9,999.
    static std::map<std::size_t, std::unique_ptr<Account>> made;
    auto& slot = made[count];
    if (slot) return *slot;
    slot = std::make_unique<Account>();
    auto& out = *slot;
    out.root = bench_root();
    // A fixed key for the run. The protector made from it goes to the store, the change log and
    // the Iam, and also seals the copies below, so the entries put in by hand are sealed just as
    // the Iam's own protector would seal them.
    std::array<unsigned char, clients::catalog::protection::SecretProtector::key_size> key{};
    key.fill(7);
    const auto protector = clients::catalog::protection::SecretProtector::from_key(key);
    out.store = std::make_shared<clients::catalog::DiskSnapshotStore>(out.root / "iam.json",
                                                                       "iam", protector);
    out.iam = services::iam::directory::Iam::with_store(
        account, std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::milliseconds(start_ms)}),
        out.store,
        std::make_shared<clients::catalog::ChangeLog>(out.root, "iam", "iam", protector,
                                                      clients::catalog::ChangeLog::Options{}),
        protector, std::make_shared<services::iam::credentials::OsSecrets>());
    models::iam::NewRole role;
    role.name = "app";
    role.path = "/";
    // The sessions and the workload grant below ask for 3600 seconds, exactly this limit; raise
    // both together.
    role.max_session_duration = 3600;
    role.assume_role_policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":")" +
        root.arn +
        R"("},"Action":"sts:AssumeRole"},{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
    out.iam->roles().create_role_with_boundary(std::move(role), std::nullopt);
    // This inline policy is what lets the session's ListRoles be allowed; the trust policy above
    // decides who may take the role, not what the role may do.
    out.iam->roles().put_role_policy(
        "app", "list",
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"iam:List*","Resource":"*"}]})");
    out.session = out.iam->sessions().assume_role(root, role_arn, "bench", 3600, std::nullopt, std::nullopt,
                                       {});
    std::vector<services::iam::sessions::SealedSession> sealed;
    // Starts at 1 because the session issued above is already stored: a count of 100 adds 99
    // copies. A copy differs from the original in its key alone, for example ASIAFILL000000000007
    // for n = 7, and keeps the same secret and token.
    for (std::size_t n = 1; n < count; ++n) {
        auto copy = out.session;
        copy.key = fmt::format("ASIAFILL{:012}", n);
        sealed.push_back(services::iam::sessions::seal(*protector, copy));
    }
    // Sealing is finished before this point, and all copies enter in one transaction rather than
    // one per session.
    out.iam->catalog().transact([&](services::iam::catalog::IamState& state) {
        for (const auto& entry : sealed) {
            services::iam::sessions::store(state, *out.iam->clock(), entry, {"full", "taken"});
        }
    });
    return out;
}

// ListRoles signed with the session's credentials, as the AWS CLI sends it.
models::raw_call::RawCall signed_list_roles(const RoleSession& session) {
    models::raw_call::RawCall call;
    call.method = "POST";
    call.path = "/";
    call.body = std::string("Action=ListRoles&Version=2010-05-08");
    // The hash goes into a header and again into the last line of the canonical request; both must
    // cover the exact body bytes.
    const std::string payload = sig::hash(call.body.view());
    call.add_header("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    call.add_header("Host", "iam.amazonaws.com");
    call.add_header("X-Amz-Content-SHA256", payload);
    call.add_header("X-Amz-Date", amz_date);
    call.add_header("X-Amz-Security-Token", session.token);
    // Signature Version 4 wants these names in lower case and sorted. The loop below must list the
    // same names in the same order, or the signature will not match.
    const std::string names = "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token";
    // Method, path and an empty query string, one per line.
    std::string canonical = "POST\n/\n\n";
    for (std::string_view name : {"content-type", "host", "x-amz-content-sha256", "x-amz-date",
                                  "x-amz-security-token"}) {
        // Values are read back from the call, so what is signed is what is sent.
        canonical += std::string(name) + ":" + std::string(*call.header(name)) + "\n";
    }
    // Each header line already ends in a newline, so this one makes the blank line that closes the
    // header block.
    canonical += "\n" + names + "\n" + payload;
    const std::string scope = "20260314/us-east-1/iam/aws4_request";
    const std::string to_sign =
        std::string("AWS4-HMAC-SHA256\n") + amz_date + "\n" + scope + "\n" + sig::hash(canonical);
    // Day, region and service must equal those in the scope, and the service also the "iam" given
    // to authenticate.
    const auto key = sig::signing_key(session.secret, "20260314", "us-east-1", "iam");
    call.add_header("Authorization", "AWS4-HMAC-SHA256 Credential=" + session.key + "/" + scope +
                                         ", SignedHeaders=" + names +
                                         ", Signature=" + sig::hex(sig::hmac(key, to_sign)));
    return call;
}

// The same ListRoles call in the form the decision takes; authentication reads the signed raw call
// instead. No signature is needed here, since the verified identity is passed beside it.
AwsRequest list_roles_request() {
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("iam");
    request.method = "POST";
    request.path = "/";
    request.headers["content-type"] = "application/x-www-form-urlencoded";
    request.body = "Action=ListRoles&Version=2010-05-08";
    return request;
}

// Supplies the endpoint argument of evaluate_request; its answer is an empty response.
class IamEndpoint final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest) const override { return {}; }
};

// Times authentication plus the access decision. Signing happens once, before the loop.
void BM_SessionSignedRequest(benchmark::State& state) {
    const auto& stored = account_with(static_cast<std::size_t>(state.range(0)));
    const auto call = signed_list_roles(stored.session);
    const auto request = list_roles_request();
    const IamEndpoint endpoint;
    auto decide = [&] {
        const auto identity =
            stored.iam->authenticate(call, "iam", models::config::IamEnforcement::All);
        if (!identity) throw std::runtime_error("not authenticated");
        return routes::gateway::evaluate_request(*stored.iam, request, *identity, endpoint);
    };
    try {
        // One untimed round first: a refused or unauthenticated request would take another path,
        // and its time would say nothing about the allowed one.
        if (decide().decision() != models::authorization::Verdict::Allowed) {
            state.SkipWithError("the session's ListRoles should be allowed");
            return;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(decide());
    state.counters["sessions"] = static_cast<double>(state.range(0));
}

// Each issue adds a session; it is taken out again outside the timing, so every issue meets
// the same number of stored sessions.
void BM_AssumeRole(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    // One fewer than the argument, so that the issue itself brings the number to it: 9,999 stored,
    // 10,000 after. The count must be at least 2 here, as an account holds at least one session.
    auto& stored = account_with(count - 1);
    for (auto _ : state) {
        const auto issued = stored.iam->sessions().assume_role(root, role_arn, "issue", 3600, std::nullopt,
                                                    std::nullopt, {});
        state.PauseTiming();
        // Without this, 20 iterations would end with 10,019 sessions. The lambda's state is the
        // IAM state and hides the benchmark's own.
        stored.iam->catalog().transact(
            [&](services::iam::catalog::IamState& state) { state.sessions.erase(issued.key); });
        state.ResumeTiming();
    }
    state.counters["sessions"] = static_cast<double>(count);
}

// The same for a workload issue: admission, the trust decision, drawing, sealing and storing.
void BM_WorkloadIssue(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto& stored = account_with(count - 1);
    services::workload_identity::WorkloadSessions& sessions = stored.iam->sessions();
    // The Lambda kind relies on the lambda.amazonaws.com statement in the role's trust policy.
    const models::workload::WorkloadGrant grant{
        role_arn, "lease", std::string("arn:aws:lambda:us-east-1:") + account + ":function:fn",
        models::workload::WorkloadKind::Lambda, 3600};
    for (auto _ : state) {
        const auto issued = sessions.issue(grant);
        state.PauseTiming();
        sessions.revoke(issued.access_key_id);
        state.ResumeTiming();
    }
    state.counters["sessions"] = static_cast<double>(count);
}

// The document is built once, outside the timing, and written through the store directly, without
// a catalog transaction. It holds count - 1 sessions, since the issuing benchmarks sharing this
// account take theirs out again.
void BM_SaveSameDocument(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto& stored = account_with(count - 1);
    const auto document = services::iam::catalog::stored_document(
        account, *stored.iam->catalog().snapshot());
    for (auto _ : state) stored.store->save(document);
    state.counters["sessions"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_SessionSignedRequest)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);
// The fixed 20 iterations bound the run: otherwise the library repeats until enough timed work has
// gathered, and the untimed removals would be repeated along with it.
BENCHMARK(BM_AssumeRole)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkloadIssue)->Arg(100)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSameDocument)->Arg(10'000)->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
