// The two whole-account views of IAM at 1,000 and at 10,000 users: every page of
// GetAccountAuthorizationDetails with MaxItems 100 through the IAM endpoint (rendered as the
// reply would be, until a page is not truncated), and the generation of the credential report
// (built from the state and stored, as the background task does). Each is reported per user, in
// processor time and wall time, with the ratio of the 10,000-user figure to the 1,000-user one:
// a view whose cost per user grows with the account (a page that pays for the pages before it,
// a report that scans every credential for every user) shows a ratio well above 1.
//
// The accounts are put into real sealed stores (one transaction each) with a realistic mix:
// users in none, one or two of 20 groups, attaching some of 50 customer managed policies and an
// AWS managed one, some with inline policies, tags and permissions boundaries; 20 roles, each
// in an instance profile; every user with an access key and a password, one in seven with a
// second key, one in five with an MFA device, one in 25 with a signing certificate. The sizes
// alternate within each round and the medians of the rounds are compared, so that a drift of
// the machine's load weighs on both sizes alike.
//   build/bench/iam_details_bench [directory=/dev/shm] [rounds=5]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "iam_bench_state.hpp"
#include "models/date_time.hpp"
#include "routes/iam/iam.hpp"
#include "services/iam/authentication/reports.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/policies/policy_versions.hpp"
#include "services/iam/roles/component.hpp"

namespace {

using namespace quoravin;
using services::iam::catalog::IamState;
using services::iam::directory::Iam;
namespace fs = std::filesystem;

constexpr int groups = 20;
constexpr int customer_policies = 50;
constexpr int roles = 20;

constexpr const char* document =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";
constexpr const char* trust =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
constexpr const char* read_only = "arn:aws:iam::aws:policy/ReadOnlyAccess";

std::string policy_arn(int n) {
    return fmt::format("arn:aws:iam::{}:policy/bench-{:03}", bench::iam_account, n);
}
std::string group_name(int n) { return fmt::format("group-{:02}", n); }
std::string role_name(int n) { return fmt::format("role-{:02}", n); }

// A time of 2026, `seconds` into the year, as the records write their own.
std::string stamp(int seconds) {
    return fmt::format("2026-01-01T{:02}:{:02}:{:02}+00:00", seconds / 3600 % 24,
                       seconds / 60 % 60, seconds % 60);
}

void plant_policies(IamState& state) {
    for (int n = 0; n < customer_policies; ++n) {
        auto policy = bench::customer_policy(n, fmt::format("bench-{:03}", n), document);
        if (n % 5 == 0) {
            // Two versions, the second the default.
            const auto created = policy.created;
            services::iam::policy_versions::Versions versions;
            versions.versions = {{"v1", document, created, false}, {"v2", document, created, true}};
            versions.next = 3;
            services::iam::policy_versions::write(state, policy.arn, versions);
        }
        auto key = policy.arn;
        state.policies.put(std::move(key), std::move(policy));
    }
}

void plant_roles(const Iam& iam, IamState& state) {
    for (int n = 0; n < roles; ++n) {
        models::iam::NewRole input;
        input.name = role_name(n);
        input.path = "/";
        input.assume_role_policy = trust;
        input.max_session_duration = 3600;
        auto role = iam.roles().role_from(std::move(input));
        role.attached = {policy_arn(n % customer_policies)};
        if (n % 5 == 0) {
            state.role_metadata.put(role.name,
                                    nlohmann::json{{"permissions_boundary", policy_arn(1)}});
        }
        state.instance_profiles.put(
            role.name, nlohmann::json{{"arn", fmt::format("arn:aws:iam::{}:instance-profile/{}",
                                                          bench::iam_account, role.name)},
                                      {"created", stamp(n)},
                                      {"id", fmt::format("AIPA{:017X}", n)},
                                      {"name", role.name},
                                      {"path", "/"},
                                      {"roles", nlohmann::json::array({role.name})}});
        auto name = role.name;
        state.roles.put(std::move(name), std::move(role));
    }
}

models::iam::Credential credential(const models::iam::User& user, std::string kind,
                                   std::string id, std::string created) {
    models::iam::Credential out;
    out.kind = std::move(kind);
    out.id = std::move(id);
    out.user_name = user.name;
    out.user_id = user.id;
    out.status = "Active";
    out.created = std::move(created);
    return out;
}

void plant_credentials(IamState& state, const models::iam::User& user, int n) {
    for (int key = 0; key < (n % 7 == 0 ? 2 : 1); ++key) {
        auto access =
            credential(user, "access", fmt::format("AKIA{:015}{}", n, key), stamp(n + key));
        access.last_used = n % 2 == 0 ? models::iam::LastUsed{"sts", "us-east-1", stamp(n + 60)}
                                      : models::iam::LastUsed{"N/A", "N/A", std::nullopt};
        auto id = access.id;
        state.credentials.put(std::move(id), std::move(access));
    }
    auto login = credential(user, "login", "login:" + user.id, stamp(n));
    login.password_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";
    login.password_changed = stamp(n);
    login.password_reset_required = false;
    auto id = login.id;
    state.credentials.put(std::move(id), std::move(login));
    if (n % 5 == 0) {
        const auto serial = fmt::format("arn:aws:iam::{}:mfa/{}", bench::iam_account, user.name);
        auto device = credential(user, "mfa", serial, stamp(n));
        device.status.clear();
        device.serial = serial;
        device.name = user.name;
        device.path = "/";
        device.enabled = true;
        device.enable_date = stamp(n);
        state.credentials.put(serial, std::move(device));
    }
    if (n % 25 == 0) {
        auto certificate =
            credential(user, "certificate", fmt::format("ASCA{:016}", n), stamp(n));
        auto key = certificate.id;
        state.credentials.put(std::move(key), std::move(certificate));
    }
}

void plant_users(IamState& state, int users) {
    std::vector<std::vector<std::string>> members(groups);
    for (int n = 0; n < users; ++n) {
        models::iam::User user;
        user.name = fmt::format("user-{:05}", n);
        user.id = fmt::format("AIDA{:017X}", n);
        user.path = n % 4 == 0 ? "/staff/" : "/";
        user.arn = fmt::format("arn:aws:iam::{}:user{}{}", bench::iam_account, user.path, user.name);
        user.created = stamp(n);
        if (n % 2 == 0) user.tags = {{"team", fmt::format("team-{}", n % 9)}};
        if (n % 4 != 0) user.attached.push_back(policy_arn(n % customer_policies));
        if (n % 4 == 3) user.attached.push_back(read_only);
        if (n % 5 == 0) user.inline_policies = {{"read-objects", document}};
        if (n % 10 == 0) user.permissions_boundary = policy_arn(n % 3);
        for (int g = 0; g < n % 3; ++g) {
            const int group = (n + 7 * g) % groups;
            user.groups.push_back(group_name(group));
            members[group].push_back(user.name);
        }
        std::sort(user.groups.begin(), user.groups.end());
        plant_credentials(state, user, n);
        auto key = user.name;
        state.users.put(std::move(key), std::move(user));
    }
    for (int n = 0; n < groups; ++n) {
        models::iam::Group group;
        group.name = group_name(n);
        group.id = fmt::format("AGPA{:017X}", n);
        group.path = "/";
        group.arn = fmt::format("arn:aws:iam::{}:group/{}", bench::iam_account, group.name);
        group.created = stamp(n);
        group.attached = {policy_arn(n), read_only};
        if (n % 2 == 0) group.inline_policies = {{"read-objects", document}};
        group.users = std::move(members[n]);
        auto key = group.name;
        state.groups.put(std::move(key), std::move(group));
    }
}

struct Account {
    int users = 0;
    fs::path directory;
    std::shared_ptr<Iam> iam;
    std::unique_ptr<routes::iam::IamEndpoint> endpoint;
};

Account open_account(const fs::path& under, int users) {
    Account account;
    account.users = users;
    account.directory = under / fmt::format("users-{}", users);
    fs::create_directories(account.directory);
    account.iam = bench::sealed_iam(account.directory);
    account.iam->credentials().update_password_policy({{"MaxPasswordAge", 90}});
    account.iam->catalog().transact([&](IamState& state) {
        plant_policies(state);
        plant_roles(*account.iam, state);
        plant_users(state, users);
    });
    account.endpoint = std::make_unique<routes::iam::IamEndpoint>(account.iam);
    return account;
}

// Processor time of the calling thread and wall time, in seconds. Both views run on the
// caller; the checkpoints of the change log run on a thread of their own whenever the records
// since the last one have grown enough, so the whole process's time would charge one view with
// a checkpoint that an earlier one made due.
struct Times {
    double cpu = 0;
    double wall = 0;
};

Times now() {
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9,
            std::chrono::duration<double>(wall).count()};
}

Times since(const Times& start) {
    const auto end = now();
    return {end.cpu - start.cpu, end.wall - start.wall};
}

// Every page of the details, as the endpoint answers them; the number of details seen.
std::size_t page_all(const Account& account) {
    std::size_t details = 0;
    std::size_t bytes = 0;
    std::optional<std::string> marker;
    for (;;) {
        models::request::Pairs pairs{{"Action", "GetAccountAuthorizationDetails"},
                                     {"MaxItems", "100"}};
        if (marker) pairs.emplace_back("Marker", *marker);
        const auto nodes = account.endpoint->route("GetAccountAuthorizationDetails",
                                                   models::query::QueryParams(std::move(pairs)),
                                                   std::nullopt, std::nullopt);
        for (std::size_t list = 0; list < 4; ++list) details += nodes[list].child_nodes().size();
        for (const auto& node : nodes) bytes += node.render().size();
        if (nodes.size() < 6) break;
        marker = nodes[5].content();
    }
    if (bytes == 0) std::abort();
    return details;
}

// A new report, built and stored at once (the directory has no background runner); the
// number of its lines.
std::size_t generate_report(const Account& account) {
    account.iam->reports().generate_credential_report();
    const auto report = account.iam->reports().credential_report();
    return static_cast<std::size_t>(std::count(report.content.begin(), report.content.end(), '\n'));
}

void forget_report(const Account& account) {
    account.iam->catalog().transact([](IamState& state) {
        state.account_settings.erase(
            std::string(services::iam::authentication::reports::report_key));
    });
}

struct Figures {
    std::vector<double> cpu;   // µs per user
    std::vector<double> wall;  // µs per user
};

void add(Figures& figures, const Times& times, int users) {
    figures.cpu.push_back(times.cpu * 1e6 / users);
    figures.wall.push_back(times.wall * 1e6 / users);
}

bool report_line(const char* view, const Figures& small, const Figures& large, int rounds) {
    const double cpu_small = bench::median(small.cpu);
    const double cpu_large = bench::median(large.cpu);
    const double wall_small = bench::median(small.wall);
    const double wall_large = bench::median(large.wall);
    const double ratio = cpu_large / cpu_small;
    std::printf(
        "%-22s per user (median of %d)  1k: %8.2f us cpu %8.2f us wall   10k: %8.2f us cpu "
        "%8.2f us wall   ratio 10k/1k: %.2f cpu %.2f wall (%s 1.5)\n",
        view, rounds, cpu_small, wall_small, cpu_large, wall_large, ratio,
        wall_large / wall_small, ratio <= 1.5 ? "within" : "beyond");
    return ratio <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path under = argc > 1                    ? fs::path(argv[1])
                           : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                          : fs::temp_directory_path();
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const auto directory = under / fmt::format("quoravin-details-bench-{}", ::getpid());
    fs::remove_all(directory);
    fs::create_directories(directory);
    bool within = true;
    {
        const std::vector<Account> accounts = [&] {
            std::vector<Account> out;
            out.push_back(open_account(directory, 1000));
            out.push_back(open_account(directory, 10000));
            return out;
        }();
        // One untimed pass each, which also checks what the views hold.
        for (const auto& account : accounts) {
            const auto expected = static_cast<std::size_t>(account.users + groups + roles +
                                                           customer_policies);
            const auto details = page_all(account);
            const auto lines = generate_report(account);
            if (details < expected || lines != static_cast<std::size_t>(account.users) + 2) {
                std::fprintf(stderr, "unexpected views: %zu details, %zu report lines\n", details,
                             lines);
                return 1;
            }
        }
        Figures details[2];
        Figures report[2];
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t size = 0; size < accounts.size(); ++size) {
                const auto& account = accounts[size];
                auto start = now();
                page_all(account);
                add(details[size], since(start), account.users);
                forget_report(account);
                start = now();
                generate_report(account);
                add(report[size], since(start), account.users);
            }
        }
        within &= report_line("authorization details", details[0], details[1], rounds);
        within &= report_line("credential report", report[0], report[1], rounds);
        for (const auto& account : accounts) account.iam->stop();
    }
    fs::remove_all(directory);
    std::printf("%s\n", within ? "both within 1.5" : "a ratio is beyond 1.5");
    return 0;
}
