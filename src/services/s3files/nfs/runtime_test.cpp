#include "services/s3files/nfs/runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clients/nfs3/dispatch.hpp"
#include "clients/nfs3/record.hpp"
#include "clients/nfs3/xdr.hpp"
#include "services/s3files/nfs/export.hpp"
#include "test_support/raw_client.hpp"
#include "test_support/s3files_file_store_fixture.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

using test_support::RawClient;

// The size of the reply to a NULL call, with its record mark.
constexpr std::size_t null_reply_size = 28;

// The running export of "fsmt-1" over "fs-1", its clients admitted from 127.0.0.1, its idle
// limit the default 30 s on the fixture's manual clock.
class ExportRuntimeTest : public S3FilesStoreFixture {
  protected:
    ExportRuntimeTest() {
        store->with_provider(loopback_provider(), std::make_shared<FilesAllowAll>(), true);
        add_file_system("fs-1");
        add_mount_target();
        runtime = std::make_unique<ExportRuntime>(
            clients::net::TcpListener::bind("127.0.0.1:0"),
            std::make_shared<Export>("fs-1", "fsmt-1", store, store->synchronizer()), store);
    }

    std::unique_ptr<RawClient> connect() { return std::make_unique<RawClient>(runtime->port()); }

    // Whether a NULL call on `client` is answered.
    static bool served(RawClient& client) {
        clients::nfs3::XdrWriter call;
        for (std::uint32_t word : {9u, 0u, 2u, clients::nfs3::nfs_program, 3u, 0u, 0u, 0u, 0u, 0u})
            call.u32(word);
        const auto before = client.received().size();
        client.send(clients::nfs3::record_mark(call.bytes()));
        while (client.received().size() < before + null_reply_size && client.read_more()) {
        }
        return client.received().size() >= before + null_reply_size;
    }

    // Whether a call that goes to the file system (MOUNT's MNT of "/") is answered on `client`:
    // unlike a NULL call, it counts as the client's progress.
    static bool mounted(RawClient& client) {
        clients::nfs3::XdrWriter call;
        for (std::uint32_t word :
             {7u, 0u, 2u, clients::nfs3::mount_program, 3u, 1u, 0u, 0u, 0u, 0u})
            call.u32(word);
        call.variable("/");
        const auto before = client.received().size();
        client.send(clients::nfs3::record_mark(call.bytes()));
        const auto has = [&](std::size_t size) {
            while (client.received().size() < before + size && client.read_more()) {
            }
            return client.received().size() >= before + size;
        };
        if (!has(4)) return false;
        const auto mark = client.received().substr(before, 4);
        std::uint32_t length = 0;
        for (unsigned char byte : mark) length = (length << 8) | byte;
        return has(4 + (length & 0x7fffffffu));
    }

    std::unique_ptr<ExportRuntime> runtime;
};

TEST_F(ExportRuntimeTest, AConnectionIdlePastTheLimitGivesItsSlotToANewOne) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < ExportRuntime::slots; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(served(*clients.back())) << i;
    }
    // Every slot taken, none idle for the limit yet: the next one is closed at once.
    EXPECT_TRUE(connect()->closed_by_peer());
    clock->advance(std::chrono::seconds(30));
    // The first makes a call: the second has now waited longest.
    ASSERT_TRUE(mounted(*clients[0]));
    auto admitted = connect();
    EXPECT_TRUE(served(*admitted));
    EXPECT_TRUE(clients[1]->closed_by_peer());
    EXPECT_TRUE(served(*clients[0]));
    EXPECT_TRUE(mounted(*clients[2]));
    // Of those past the limit the one waiting longest goes, not one that called since.
    clock->advance(std::chrono::seconds(29));
    ASSERT_TRUE(mounted(*clients[3]));
    clock->advance(std::chrono::seconds(1));
    auto second = connect();
    EXPECT_TRUE(served(*second));
    EXPECT_TRUE(clients[4]->closed_by_peer());
    EXPECT_TRUE(served(*admitted));
    EXPECT_TRUE(served(*clients[3]));
}

// NULL calls are no progress: a connection that only makes them is idle from its admission
// and gives its slot up at the limit, while one that mounted since keeps its own.
TEST_F(ExportRuntimeTest, NullCallsDoNotKeepASlot) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < ExportRuntime::slots; ++i) {
        clients.push_back(connect());
        ASSERT_TRUE(served(*clients.back())) << i;
    }
    clock->advance(std::chrono::seconds(20));
    for (std::size_t i = 0; i < ExportRuntime::slots; ++i) {
        ASSERT_TRUE(i == 0 ? mounted(*clients[i]) : served(*clients[i])) << i;
    }
    clock->advance(std::chrono::seconds(10));
    for (std::size_t i = 1; i < ExportRuntime::slots; ++i) ASSERT_TRUE(served(*clients[i])) << i;
    // All but the first are idle for 30 s although each made a NULL call 10 s ago.
    auto admitted = connect();
    EXPECT_TRUE(served(*admitted));
    EXPECT_TRUE(clients[1]->closed_by_peer());
    EXPECT_TRUE(served(*clients[0]));
}

}  // namespace

}  // namespace quoravin::services::s3files::nfs
