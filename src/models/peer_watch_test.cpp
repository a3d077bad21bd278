/*
 * Uses a local socket pair as connection and client to check when a hang-up is reported.
 */
#include "models/peer_watch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quoravin::models::peer_watch {
namespace {

TEST(PeerWatch, SeesThePeerCloseOnlyWithinItsScope) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(gone());
    {
        const Scope watch(pair[0]);
        EXPECT_FALSE(gone());
        // Unread request bytes are not a hang-up.
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        EXPECT_FALSE(gone());
        ::close(pair[1]);
        EXPECT_TRUE(gone());
    }
    // The peer is still closed, but with the scope ended this thread watches no socket.
    EXPECT_FALSE(gone());
    ::close(pair[0]);
}

}  // namespace
}  // namespace quoravin::models::peer_watch
