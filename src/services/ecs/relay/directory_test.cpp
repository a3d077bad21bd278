/*
 * Checks the relay directory functions against a real temporary directory, and the endpoint and
 * argument helpers against a table of URLs. The directory tests read modes and entry names back
 * from disk, so they cover the effect and not just the returned path. The waiting test plays the
 * relay from a second thread, with time limits far apart so that a slow machine does not change
 * the outcome.
 */
#include "services/ecs/relay/directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "clients/client_error.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ecs::relay {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // A path that cannot be read gives 0, which fails a comparison with 0700. The mask drops the
    // file type bits.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(RelayDirectories, AreMadeFreshPrivateAndClearedAway) {
    test_support::TempDirectory temp;
    const auto root = temp / "ecs" / "relay";
    auto made = make_directory(root, "0123abcd");
    EXPECT_EQ(root / "0123abcd", made);
    EXPECT_EQ(0700u, mode_of(root));
    EXPECT_EQ(0700u, mode_of(made));

    // A leftover of the same task (a socket, a `ready` of an earlier relay) is gone.
    test_support::write_file(made / "ready", "ready\n");
    // Same id, so `made` still names the new directory.
    make_directory(root, "0123abcd");
    EXPECT_TRUE(test_support::entry_names(made).empty());
    EXPECT_FALSE(is_ready(made));

    make_directory(root, "ffff");
    test_support::write_file(root / "ffff" / "in-80", "");
    remove_directory(root, "0123abcd");
    remove_directory(root, "0123abcd");  // a missing one is fine
    EXPECT_EQ((std::set<std::string>{"ffff"}), test_support::entry_names(root));
    clear_directories(root);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(test_support::entry_names(root).empty());
    // A root that does not exist is not an error.
    clear_directories(temp / "never-made");

    for (const char* bad : {"", "..", "a/b", "../x", ".", "a b", "x\n"}) {
        EXPECT_THROW(make_directory(root, bad), clients::ClientError) << bad;
        EXPECT_THROW(remove_directory(root, bad), clients::ClientError) << bad;
    }
    // The refused names must leave no trace below root.
    EXPECT_EQ((std::set<std::string>{}), test_support::entry_names(root));
}

TEST(RelayDirectories, AwaitReadyUntilTheRelayWritesItOrTheWaitEnds) {
    test_support::TempDirectory temp;
    auto directory = make_directory(temp.path(), "t");
    // Nothing writes `ready` yet, so the limit ends this wait.
    EXPECT_FALSE(await_ready(directory, 50ms));
    // Here the callback ends the wait on the first look, long before the 10 s.
    EXPECT_FALSE(await_ready(directory, 10s, [] { return false; }));

    std::thread relay([&] {
        std::this_thread::sleep_for(100ms);
        // Written under another name and then renamed, so `ready` appears in one step with its
        // content complete.
        test_support::write_file(directory / "ready.tmp", "ready\n");
        fs::rename(directory / "ready.tmp", directory / "ready");
    });
    auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(await_ready(directory, 30s));
    // Well under the 30 s limit, so the file ended the wait and not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    relay.join();
}

TEST(RelayDirectories, TheRelayCarriesTheWorkloadEndpointsPortOut) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string url;
        std::optional<WorkloadEndpoint> endpoint;
        std::string inside;
    };
    // The rows cover a given port, the default ports 80 and 443, a dropped trailing "/", and texts
    // refused for their scheme or for having none.
    const Case cases[] = {
        {"http://h:4566", WorkloadEndpoint{"http", 4566, ""}, "http://127.0.0.1:4566"},
        {"https://h:4566/base", WorkloadEndpoint{"https", 4566, "/base"},
         "https://127.0.0.1:4566/base"},
        {"http://quoravin.example/", WorkloadEndpoint{"http", 80, ""}, "http://127.0.0.1:80"},
        {"https://h/a/b/", WorkloadEndpoint{"https", 443, "/a/b"}, "https://127.0.0.1:443/a/b"},
        {"ftp://h:4566", std::nullopt, ""},
        {"h:4566", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto endpoint = workload_endpoint(c.url);
        EXPECT_EQ(c.endpoint, endpoint) << c.url;
        // Refused texts have no endpoint to ask for an inside URL.
        if (!endpoint) continue;
        EXPECT_EQ(c.inside, endpoint->inside_url()) << c.url;
        EXPECT_EQ((Words{"--dir", "/relay", "--in", "8080", "--out", std::to_string(endpoint->port)}),
                  relay_arguments({8080}, endpoint->port))
            << c.url;
    }
    EXPECT_EQ((Words{"--dir", "/relay", "--in", "80", "8080"}), relay_arguments({80, 8080}));
    // Without container ports "--in" stays and is followed directly by "--out".
    EXPECT_EQ((Words{"--dir", "/relay", "--in", "--out", "4566"}), relay_arguments({}, 4566));
}

}  // namespace
}  // namespace quoravin::services::ecs::relay
