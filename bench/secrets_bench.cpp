// GetSecretValue of a 1 KiB value through SecretsManager (lookup, reply, the read's record
// staged on the sealed change log and flushed behind it), with 1,000 and with 100,000 secrets
// stored, each service started on its sealed stored document as the server starts it; beside
// one whole save of the sealed 100,000-secret document, which is what each read would cost if it
// saved the document. Then a page of ListSecrets (100 entries, unfiltered: the listing, the
// page's secrets found through the region's index and rendered, the reply's text) at the first
// page and at the page that starts 100 before the end, at both sizes; and PutSecretValue of a
// 1 KiB value on a primary with two replicas (the primary's new version and both copies in one
// durable record), at both sizes. The calls are measured
// in turns within one run, so that a loaded machine weighs on each alike, as the calling
// thread's CPU time (the wall clock would also count the time other processes took the core).
// Prints the cost of each and the ratios: each call at 100,000 secrets must stay within 1.5
// times the same call at 1,000.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "routes/secretsmanager/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/secretsmanager/book.hpp"
#include "services/secretsmanager/secrets_manager.hpp"
#include "test_support/temp_directory.hpp"

namespace {

using namespace quoravin;
namespace secrets = services::secretsmanager;

constexpr const char* account = "123456789012";
constexpr const char* region = "us-east-1";
constexpr int turns = 5;
const std::string name_space = std::string(account) + "/secretsmanager";
const std::string value(1024, 'v');

double thread_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds of the calling thread's CPU per call of `step` over `rounds` calls.
template <class Step>
double per_call(int rounds, Step&& step) {
    const auto start = thread_ns();
    for (int i = 0; i < rounds; ++i) step(i);
    return (thread_ns() - start) / rounds;
}

std::shared_ptr<const clients::catalog::protection::SecretProtector> protector() {
    std::array<unsigned char, 32> key{};
    key.fill(3);
    return clients::catalog::protection::SecretProtector::from_key(key);
}

std::string name_of(int n) { return fmt::format("app/secret-{:06}", n); }

// The catalog document of `count` secrets, each with one 1 KiB version.
nlohmann::json document_of(int count) {
    secrets::Book::State state;
    secrets::Book::Change change(state);
    for (int n = 0; n < count; ++n) {
        auto secret = std::make_shared<secrets::Secret>();
        secret->name = name_of(n);
        secret->arn = fmt::format("arn:aws:secretsmanager:{}:{}:secret:{}-abc123", region,
                                  account, secret->name);
        secret->created = secret->changed = 1'800'000'000.0;
        secret->write(fmt::format("{:036}", n), {secrets::SecretValue::Kind::String, value},
                      {"AWSCURRENT"}, secret->created);
        const secrets::Key key{region, secret->name};
        change.put(key, std::move(secret));
    }
    return secrets::Book::document(state);
}

// A service started on the sealed stored document of `count` secrets in `directory`; with the
// time one save of that document took.
struct Stored {
    Stored(int count, const test_support::TempDirectory& directory) : count(count) {
        auto store = std::make_shared<clients::catalog::DiskSnapshotStore>(
            directory / "catalog.json", name_space, protector());
        const auto document = document_of(count);
        const auto start = std::chrono::steady_clock::now();
        store->save(document);
        save_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                      .count();
        service = std::make_shared<secrets::SecretsManager>(
            account, std::make_shared<services::ids::RandomIds>(),
            std::make_shared<services::clock::SystemClock>(), name_space);
        service->start(std::move(store), std::make_shared<clients::catalog::ChangeLog>(
                                             directory.path(), "secretsmanager", name_space,
                                             protector(), clients::catalog::ChangeLog::Options{}));
    }
    ~Stored() { service->stop(); }

    // The primaries with replicas in two other regions that `puts` writes to, in turn: each
    // takes fewer than the 100 versions a day a secret holds.
    void replicate(int primaries) {
        for (int n = 0; n < primaries; ++n) {
            models::secretsmanager::CreateSecret create;
            create.name = fmt::format("replicated/{:03}", n);
            create.write.secret_string = value;
            service->create(region, create, std::nullopt, {},
                            routes::secretsmanager::requests::create_secret_replicas(
                                {{"AddReplicaRegions",
                                  {{{"Region", "eu-west-1"}}, {{"Region", "us-west-2"}}}}}));
        }
        replicated = primaries;
    }

    int count;
    int replicated = 0;
    double save_ns = 0;
    std::shared_ptr<secrets::SecretsManager> service;
};

// GetSecretValue over the stored secrets, in a stride across them; ns per read.
double reads(const Stored& stored, int rounds) {
    return per_call(rounds, [&](int i) {
        const auto reply = stored.service->get(region, name_of((i * 7919) % stored.count),
                                               std::nullopt, std::nullopt);
        if (reply["SecretString"].get_ref<const std::string&>().size() != value.size()) {
            std::abort();
        }
    });
}

// One ListSecrets page of 100 from `offset`, as the endpoint makes it; ns per page.
double pages(const Stored& stored, std::size_t offset, int rounds) {
    return per_call(rounds, [&](int) {
        const auto listing = stored.service->list(region, {}, false, false);
        auto entries = nlohmann::json::array();
        for (const auto& secret : listing.slice(offset, 100)) {
            entries.push_back(secret->metadata(true));
        }
        const auto text = nlohmann::json{{"SecretList", std::move(entries)}}.dump();
        if (listing.size() != static_cast<std::size_t>(stored.count + stored.replicated) ||
            text.size() < 1000) {
            std::abort();
        }
    });
}

// PutSecretValue on the replicated primaries in turn; ns per put.
double puts(const Stored& stored, int rounds) {
    static int next = 0;
    return per_call(rounds, [&](int) {
        models::secretsmanager::SecretWrite write;
        write.secret_string = value;
        stored.service->put(region, fmt::format("replicated/{:03}", next++ % stored.replicated),
                            write);
    });
}

}  // namespace

int main() {
    const test_support::TempDirectory small_directory, large_directory;
    Stored small(1'000, small_directory);
    Stored large(100'000, large_directory);
    // 2,200 puts at each size, over 40 primaries: 55 versions each.
    constexpr int put_rounds = 400;
    small.replicate(40);
    large.replicate(40);
    double put_small = 1e300, put_large = 1e300;
    double at_small = 1e300, at_large = 1e300;
    double first_small = 1e300, first_large = 1e300, last_small = 1e300, last_large = 1e300;
    // Warm both once, then the best of each over turns taken one after the other.
    reads(small, 2'000);
    reads(large, 2'000);
    pages(small, 0, 200);
    pages(large, 0, 200);
    puts(small, 200);
    puts(large, 200);
    for (int turn = 0; turn < turns; ++turn) {
        put_small = std::min(put_small, puts(small, put_rounds));
        put_large = std::min(put_large, puts(large, put_rounds));
        at_small = std::min(at_small, reads(small, 20'000));
        at_large = std::min(at_large, reads(large, 20'000));
        first_small = std::min(first_small, pages(small, 0, 500));
        first_large = std::min(first_large, pages(large, 0, 500));
        last_small = std::min(last_small, pages(small, small.count - 100, 500));
        last_large = std::min(last_large, pages(large, large.count - 100, 500));
    }
    std::printf("GetSecretValue (1 KiB), 1,000 secrets:        %12.0f ns\n", at_small);
    std::printf("GetSecretValue (1 KiB), 100,000 secrets:      %12.0f ns\n", at_large);
    std::printf("whole document save, 100,000 secrets:         %12.0f ns  (%.0fx a read)\n",
                large.save_ns, large.save_ns / at_large);
    std::printf("ListSecrets first page, 1,000 secrets:        %12.0f ns\n", first_small);
    std::printf("ListSecrets first page, 100,000 secrets:      %12.0f ns\n", first_large);
    std::printf("ListSecrets page at n-100, 1,000 secrets:     %12.0f ns\n", last_small);
    std::printf("ListSecrets page at n-100, 100,000 secrets:   %12.0f ns\n", last_large);
    std::printf("PutSecretValue, 2 replicas, 1,000 secrets:    %12.0f ns\n", put_small);
    std::printf("PutSecretValue, 2 replicas, 100,000 secrets:  %12.0f ns\n", put_large);
    const double ratios[] = {at_large / at_small, first_large / first_small,
                             last_large / last_small, put_large / put_small};
    std::printf(
        "100,000 / 1,000: GetSecretValue %.2f, first page %.2f, page at n-100 %.2f, "
        "replicated PutSecretValue %.2f (bound 1.5)\n",
        ratios[0], ratios[1], ratios[2], ratios[3]);
    return std::all_of(std::begin(ratios), std::end(ratios), [](double r) { return r <= 1.5; }) ? 0
                                                                                                : 1;
}
