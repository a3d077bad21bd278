// GetSecretValue of a 1 KiB value through SecretsManager (lookup, reply, the read's record
// staged on the sealed change log and flushed in the background), with 1,000 and with 100,000
// secrets stored; beside one whole save of the sealed 100,000-secret catalog document, which is
// what each read would cost if it saved the document. Costs are the calling thread's CPU time.
// Prints the cost of each and the ratios: the read at 100,000 secrets must stay within 1.5 times
// the read at 1,000.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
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
const std::string name_space = std::string(account) + "/secretsmanager";
const std::string value(1024, 'v');

// The calling thread's CPU time in nanoseconds: on a shared machine the wall clock also counts
// the time other processes took the core.
double thread_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Nanoseconds of the calling thread's CPU per call of `step`, over the best of five runs of
// `rounds` calls.
template <class Step>
double per_call(int rounds, Step&& step) {
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = thread_ns();
        for (int i = 0; i < rounds; ++i) step(i);
        best = std::min(best, (thread_ns() - start) / rounds);
    }
    return best;
}

std::shared_ptr<const clients::catalog::protection::SecretProtector> protector() {
    std::array<unsigned char, 32> key{};
    key.fill(3);
    return clients::catalog::protection::SecretProtector::from_key(key);
}

std::string name_of(int n) { return fmt::format("app/secret-{:06}", n); }

// GetSecretValue over `count` secrets on a sealed store and log; ns per read.
double reads(int count) {
    test_support::TempDirectory directory;
    auto service = std::make_shared<secrets::SecretsManager>(
        account, std::make_shared<services::ids::RandomIds>(),
        std::make_shared<services::clock::SystemClock>(), name_space);
    // Stored before the start, in memory: the log then holds the reads alone.
    for (int n = 0; n < count; ++n) {
        models::secretsmanager::CreateSecret create;
        create.name = name_of(n);
        create.write.secret_string = value;
        service->create(region, create);
    }
    service->start(std::make_shared<clients::catalog::DiskSnapshotStore>(
                       directory / "catalog.json", name_space, protector()),
                   std::make_shared<clients::catalog::ChangeLog>(
                       directory.path(), "secretsmanager", name_space, protector(),
                       clients::catalog::ChangeLog::Options{}));
    const double cost = per_call(20'000, [&](int i) {
        const auto reply =
            service->get(region, name_of((i * 7919) % count), std::nullopt, std::nullopt);
        if (reply["SecretString"].get_ref<const std::string&>().size() != value.size()) {
            std::abort();
        }
    });
    service->stop();
    return cost;
}

// One save of the whole sealed document of `count` secrets; ns.
double whole_save(int count) {
    test_support::TempDirectory directory;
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
    clients::catalog::DiskSnapshotStore store(directory / "catalog.json", name_space, protector());
    return per_call(1, [&](int) { store.save(secrets::Book::document(state)); });
}

}  // namespace

int main() {
    const double small = reads(1'000);
    const double large = reads(100'000);
    const double save = whole_save(100'000);
    std::printf("GetSecretValue (1 KiB), 1,000 secrets:        %12.0f ns\n", small);
    std::printf("GetSecretValue (1 KiB), 100,000 secrets:      %12.0f ns\n", large);
    std::printf("whole document save, 100,000 secrets:         %12.0f ns  (%.0fx a read)\n", save,
                save / large);
    std::printf("100,000 secrets / 1,000 secrets:              %12.2f (bound 1.5)\n",
                large / small);
    return large / small <= 1.5 ? 0 : 1;
}
