// The identity decision on a GetObject signed with an S3 Access Grants session (whose binding
// S3 Control re-checks at every lookup) beside one signed with an IAM user's own key, with
// 1,000 and with 100,000 grants in the region. Each region's service is started on a stored
// document as the server starts it; the sizes are measured in turns within one run. Prints the
// cost of each, the session/user ratio and the 100k/1k ratio, which must stay within 1.5; exits
// 1 otherwise.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "iam_bench_state.hpp"
#include "models/internal_headers.hpp"
#include "models/request.hpp"
#include "per_call.hpp"
#include "routes/s3control/table.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/access_grants.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/iam/evaluation/caller_policies.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/ids/id_source.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/grants/validator.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/memory_snapshot_store.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
using services::s3control::S3Control;
namespace fs = std::filesystem;

// Every turn calls decide once for each of the three cases; the sums are divided by this number
// only for printing, so changing it leaves the meaning of the ratios alone.
constexpr int bench_turns = 5;
// Calls timed by one decide. It also compares its count of Allowed answers with this number, so
// the timed callback has to run exactly this often: an extra warm-up call would fail that check.
constexpr int bench_rounds = 2'000;
// Prefixes the key of every stored record and is also the region of the GetDataAccess request; the
// two must agree for the request to meet the stored grants.
constexpr const char* grants_region = "us-east-1";

// IAM ARNs have no region, hence the two colons in a row: "user/alice" gives arn:aws:iam::, then
// the account, then :user/alice.
std::string iam_arn(const std::string& rest) {
    return fmt::format("arn:aws:iam::{}:{}", bench::iam_account, rest);
}

// An account whose region holds `grants` grants (alice's on s3://bucket/data/* among grants on
// other buckets) and a session GetDataAccess issued to alice.
struct Granted {
    // The order matters: the role and the user exist before the records that name them, the
    // service starts on those records, and only then can GetDataAccess issue the session that
    // decide measures.
    Granted(int grants, const fs::path& directory) {
        fs::create_directories(directory / "iam");
        iam = bench::sealed_iam(directory / "iam");
        models::iam::NewRole role;
        role.name = "grants-loc";
        role.path = "/";
        role.max_session_duration = 3600;
        // The trust policy names the access grants service as the one that may assume the role,
        // since sessions for a grant are issued on the location's role.
        role.assume_role_policy = json{
            {"Version", "2012-10-17"},
            {"Statement",
             {{{"Effect", "Allow"},
               {"Principal", {{"Service", "access-grants.s3.amazonaws.com"}}},
               {"Action",
                "sts:AssumeRole"}}}}}.dump();
        iam->roles().create_role_with_boundary(std::move(role), std::nullopt);
        // One document serves both the role and alice. It allows every S3 action on every
        // resource, so both kinds of caller can reach Allowed and their costs compare like with
        // like.
        const auto allow_get =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})";
        iam->roles().put_role_policy("grants-loc", "all", allow_get);
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().put_principal_policy("user", "alice", "get", allow_get);

        const auto instance = fmt::format("arn:aws:s3:{}:{}:access-grants/default", grants_region,
                                          bench::iam_account);
        // A flat map whose keys start with the region and the kind of record, such as
        // us-east-1:instance or us-east-1:grant:g0000500.
        json records = json::object();
        records[std::string(grants_region) + ":instance"] = {
            {"AccessGrantsInstanceId", "default"},
            {"AccessGrantsInstanceArn", instance},
            {"CreatedAt", "2026-01-01T00:00:00+00:00"}};
        records[std::string(grants_region) + ":location:default"] = {
            {"AccessGrantsLocationId", "default"},
            {"AccessGrantsLocationArn", instance + "/location/default"},
            {"LocationScope", "s3://"},
            {"IAMRoleArn", iam_arn("role/grants-loc")}};
        for (int n = 0; n < grants; ++n) {
            // Padding to seven digits keeps the text order of the ids equal to their numeric
            // order: 42 becomes g0000042.
            const auto id = fmt::format("g{:07}", n);
            // Picks the middle record: n = 500 of 1,000, n = 50,000 of 100,000. All records name
            // alice as grantee and differ in scope, so this is the only one covering the target
            // requested below. With zero grants there would be none.
            const bool alices = n == grants / 2;
            records[fmt::format("{}:grant:{}", grants_region, id)] = {
                {"AccessGrantId", id},
                {"AccessGrantArn", instance + "/grant/" + id},
                {"AccessGrantsLocationId", "default"},
                {"Grantee", {{"GranteeType", "IAM"}, {"GranteeIdentifier", iam_arn("user/alice")}}},
                {"Permission", "READ"},
                {"GrantScope",
                 alices ? std::string("s3://bucket/data/*") : fmt::format("s3://other{}/*", n)},
                {"ExactObject", false}};
        }
        const std::string name_space = std::string(bench::iam_account) + "/s3control";
        control = std::make_shared<S3Control>(
            bench::iam_account, std::make_shared<services::clock::SystemClock>(), name_space);
        control->with_ids(std::make_shared<services::ids::RandomIds>());
        const auto grants_iam = std::make_shared<services::iam::directory::AccessGrantsFace>(iam);
        control->grants().install(
            grants_iam,
            std::make_shared<services::s3control::grants::LocalIamDirectory>(grants_iam));
        // The document carries the same account and the change log the same name space as the
        // service above. The records are moved into it and must not be read afterwards.
        control->start(std::make_shared<clients::catalog::MemorySnapshotStore>(
                           true, json{{"account", bench::iam_account},
                                      {"schema", 1},
                                      {"state", {{"grants", std::move(records)}}}}),
                       std::make_shared<clients::catalog::ChangeLog>(
                           directory / "s3control", "s3control", name_space, nullptr,
                           clients::catalog::ChangeLog::Options{}));
        // Set before the session is issued and looked up, so that the timed lookups include the
        // check against the grants, the part that could grow with their number.
        iam->sessions().set_grant_session_validator(
            std::make_shared<services::s3control::grants::GrantValidator>(
                services::s3control::components_of(control)));

        user = {"alice", iam_arn("user/alice"), "AKIAALICE00000000000"};
        models::request::AwsRequest request;
        request.region = Region(grants_region);
        // The request goes straight to the route without passing signature verification, so the
        // headers that tell who the caller is are filled in by hand.
        request.headers[std::string(models::request::verified_arn_header)] = user.arn;
        request.headers[std::string(models::request::verified_user_header)] = user.user_name;
        request.headers[std::string(models::request::verified_access_key_header)] =
            user.access_key_id;
        // Target and permission equal those of the middle grant. This call is setup and is not
        // timed.
        const auto answer = routes::s3control::execute_request(*control, request, "GetDataAccess",
                                                               {{"AccountId", bench::iam_account},
                                                                {"Target", "s3://bucket/data/*"},
                                                                {"Permission", "READ"}});
        const auto key = answer["Credentials"]["AccessKeyId"].get<std::string>();
        // The user name stays empty because the caller is a session, not a user; the ARN is read
        // from the stored session, which must therefore exist.
        granted = {"", iam->sessions().session(key)->arn, key};
    }

    // Returns the mean nanoseconds per decision. Request building and policy lookup lie inside the
    // timed callback, for both kinds of caller alike.
    double decide(const services::iam::authentication::VerifiedIdentity& identity) const {
        int allowed = 0;
        // As the gateway decides it: the policies of the principal behind the caller, then the
        // decision narrowed by the caller's session.
        const double spent = bench::per_call_ns(bench_rounds, [&](int) {
            services::policy::EvaluationRequest request;
            request.action = "s3:GetObject";
            request.resource = "arn:aws:s3:::bucket/data/x.txt";
            request.principal = identity.arn;
            auto policies = services::iam::evaluation::principal::principal_policies(
                *iam, identity, iam->sessions().identity_policy_arn(identity));
            request.identity_policies = std::move(policies.identity);
            request.boundary_policies = std::move(policies.boundary);
            // Adds 1 for each Allowed; using the result also keeps the work from being optimised
            // away.
            allowed += iam->sessions().evaluate_identity(identity, request).decision ==
                       services::policy::Decision::Allowed;
        });
        if (allowed != bench_rounds) {
            std::fprintf(stderr, "the decision for %s is not Allowed\n", identity.arn.c_str());
            std::exit(1);
        }
        return spent;
    }

    std::shared_ptr<services::iam::directory::Iam> iam;
    std::shared_ptr<S3Control> control;
    services::iam::authentication::VerifiedIdentity user;
    services::iam::authentication::VerifiedIdentity granted;
};

}  // namespace

int main() {
    const auto root =
        fs::temp_directory_path() / fmt::format("grants-session-bench-{}", ::getpid());
    // Declared outside the block, whose end destroys both services before their directories are
    // removed.
    bool within = true;
    {
        Granted few(1'000, root / "a");
        Granted many(100'000, root / "b");
        double user = 0;
        double small = 0;
        double large = 0;
        for (int turn = 0; turn < bench_turns; ++turn) {
            // The user's own key is measured on the small region only, as the baseline for the
            // session beside it.
            user += few.decide(few.user);
            small += few.decide(few.granted);
            large += many.decide(many.granted);
        }
        // The ratio divides the sums, as the turns cancel out: sums of 5,000 and 10,000 over 5
        // turns print 1000 ns, 2000 ns and x2.00.
        std::printf("%-56s %10.0f ns %10.0f ns  x%.2f\n",
                    "GetObject decision, IAM user key vs access grant session", user / bench_turns,
                    small / bench_turns, small / user);
        const double ratio = large / small;
        std::printf("%-56s %10.0f ns %10.0f ns  x%.2f\n",
                    "access grant session, 1,000 vs 100,000 grants", small / bench_turns,
                    large / bench_turns, ratio);
        // Only the size ratio sets the exit code, and exactly 1.5 still passes; the session/user
        // ratio is just printed.
        within = ratio <= 1.5;
        few.control->stop();
        many.control->stop();
    }
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup leaves the exit code as
    // measured.
    fs::remove_all(root, ignored);
    return within ? 0 : 1;
}
