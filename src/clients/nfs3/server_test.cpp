/*
 * Runs serve_connection() on its own thread over a socket pair and plays the client by hand.
 * Served owns both ends, the file system and the future of the result. A test sends marked
 * records, reads replies through a second RecordAssembler and asks end() why serving stopped.
 * Objects that the options refer to are declared before Served, so they outlive the serving
 * thread.
 */
#include "clients/nfs3/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "clients/nfs3/dispatch.hpp"
#include "test_support/memory_file_system.hpp"
#include "clients/nfs3/record.hpp"
#include "clients/nfs3/xdr.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::nfs3 {
namespace {

using namespace std::chrono_literals;

// A served connection over a socket pair: the server's end on a thread, the client's here.
class Served {
  public:
    // Closing the client end lets a server still serving see the end of its stream.
    ~Served() { client_.reset(); }

    explicit Served(ServeOptions options = {}) : options_(std::move(options)) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        client_.reset(ends[0]);
        server_ = std::make_unique<net::PlainTransport>(ends[1]);
        // Set before the thread starts: a blocking read would sleep where neither the stop
        // descriptor nor the hook is looked at.
        EXPECT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
        end_ = std::async(std::launch::async,
                          [this] { return serve_connection(*server_, fs_, options_); });
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // One reply record, or "" when the server closed (the serving ended) first.
    std::string receive() {
        char buffer[4096];
        for (;;) {
            // One recv may bring two replies; the second stays in replies_ for the next call.
            if (auto record = replies_.next()) return *record;
            const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            replies_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }
    void close_client() { ::shutdown(client_.get(), SHUT_WR); }
    // How serving ended, waited for at most five seconds.
    std::optional<ServeEnd> end() {
        if (end_.wait_for(5s) != std::future_status::ready) return std::nullopt;
        // get() empties the future, so a test may take the result once.
        return end_.get();
    }

  private:
    ServeOptions options_;
    MemoryFileSystem fs_;
    UniqueFd client_;
    RecordAssembler replies_;
    std::unique_ptr<net::PlainTransport> server_;
    // Declared last and so destroyed first: a future from std::async waits in its destructor for
    // the thread, which still uses the options, file system and transport above.
    std::future<ServeEnd> end_;
};

std::string null_call(std::uint32_t xid) {
    XdrWriter out;
    // xid, CALL, RPC version 2, program, version 3, procedure 0, then credential and verifier,
    // each as flavor 0 and length 0: ten words, 40 bytes.
    for (std::uint32_t word : {xid, 0u, 2u, nfs_program, 3u, 0u, 0u, 0u, 0u, 0u}) out.u32(word);
    return out.take();
}

std::string mark(std::string_view body, bool last) {
    XdrWriter out;
    out.u32(static_cast<std::uint32_t>(body.size()) | (last ? 0x80000000u : 0));
    return out.take().append(body);
}

TEST(ServeConnection, AnswersARecordSentInFragmentsAndEndsWhenThePeerCloses) {
    Served served;
    const std::string call = null_call(7);
    // The 40 bytes go as 5, 20 and 15, the first cut falling inside the second word. The last
    // fragment shares a send with a whole second call.
    served.send(mark(call.substr(0, 5), false) + mark(call.substr(5, 20), false));
    served.send(mark(call.substr(25), true) + record_mark(null_call(8)));
    for (std::uint32_t xid : {7u, 8u}) {
        const std::string reply = served.receive();
        // Six words of accepted header come before any results.
        ASSERT_GE(reply.size(), 24u);
        XdrReader in(reply);
        EXPECT_EQ(in.u32(), xid);
    }
    served.close_client();
    EXPECT_EQ(served.end(), ServeEnd::closed);
}

TEST(ServeConnection, ClosesOnARecordPastTheLimit) {
    Served served;
    XdrWriter header;
    // Announces 2097153 bytes and sends none: the mark alone must end the connection.
    header.u32(0x80000000u | static_cast<std::uint32_t>(max_record_size + 1));
    served.send(header.bytes());
    EXPECT_EQ(served.end(), ServeEnd::violation);
}

TEST(ServeConnection, StopsWhenTheStopDescriptorFires) {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    ServeOptions options;
    options.stop_fd = stop.get();
    Served served(options);
    served.send(record_mark(null_call(1)));
    EXPECT_NE(served.receive(), "");
    const std::uint64_t one = 1;
    // An eventfd takes 8-byte counts and polls readable while its count is above zero.
    ASSERT_EQ(::write(stop.get(), &one, sizeof one), 8);
    EXPECT_EQ(served.end(), ServeEnd::stopped);
}

TEST(ServeConnection, AsksTheHookWhileThePeerIsIdleAndStopsWhenItSaysSo) {
    std::atomic<int> asked{0};
    ServeOptions options;
    options.check_interval = 20ms;
    // Yes, yes, no: the third question ends serving after about 60 ms, and no fourth follows.
    options.keep_serving = [&asked] { return ++asked < 3; };
    Served served(options);
    EXPECT_EQ(served.end(), ServeEnd::stopped);
    EXPECT_EQ(asked.load(), 3);
}

TEST(ServeConnection, TellsWhenItWaitsOnThePeer) {
    std::mutex mutex;
    std::vector<bool> told;
    ServeOptions options;
    options.waiting_on_peer = [&](bool waiting) {
        std::lock_guard lock(mutex);
        told.push_back(waiting);
    };
    Served served(options);
    // Half a call, then the rest with a whole second one.
    const std::string first = record_mark(null_call(1));
    served.send(first.substr(0, 10));
    served.send(first.substr(10) + record_mark(null_call(2)));
    EXPECT_NE(served.receive(), "");
    EXPECT_NE(served.receive(), "");
    served.close_client();
    EXPECT_EQ(served.end(), ServeEnd::closed);
    std::lock_guard lock(mutex);
    // One true at the start, then false and true for each call; the half call adds nothing.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true}));
}

}  // namespace
}  // namespace quoravin::clients::nfs3
