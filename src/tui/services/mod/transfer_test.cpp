/*
 * Runs uploads and downloads through the console's own prepare and execute steps against peers on
 * the loopback interface. ObjectPeer keeps objects in memory by request path, so a test can
 * compare what arrived with what was sent and then fetch it back. Its body mode can also cut an
 * answer short, which drives the failure cases. Besides contents and error texts, the tests check
 * that destinations stay untouched and that no temporary file is left behind.
 */
#include "tui/services/mod/transfer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "models/digest.hpp"
#include "models/request.hpp"
#include "test_support/loopback_server.hpp"
#include "test_support/temp_directory.hpp"
#include "tui/services/dispatch.hpp"

namespace quoravin::tui::services {
namespace {

using namespace std::chrono_literals;
using clients::aws_http::ApiError;
using clients::aws_http::AwsHttp;
using clients::aws_http::Timing;
using clients::aws_http::Transport;

// 20 MiB is far above the 65536-byte hash buffer and the 4096-byte upload chunk, so the read loops
// run many times.
constexpr std::size_t kLarge = 20 * 1024 * 1024;

std::string random_bytes(std::size_t size) {
    // The size doubles as the seed, so a given size yields the same bytes in each run and a
    // failure can be repeated.
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

using test_support::read_file;
using test_support::write_file;

// The ".quoravin-*.part" names left in `dir`.
std::size_t part_files(const std::filesystem::path& dir) {
    auto names = test_support::entry_names(dir);
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with(".quoravin-") && name.ends_with(".part");
    });
}

// The value of a header in a request head, by its lower-case name.
std::string header_in(const std::string& head, std::string_view name) {
    auto lowered = models::request::ascii_lower(head);
    // The leading line break ties the match to the start of a header line, so "length" does not
    // match inside "content-length". Lowering ASCII letters keeps offsets equal, so the value can
    // be cut from the original head with its case intact.
    auto at = lowered.find("\r\n" + std::string(name) + ":");
    if (at == std::string::npos) return "<none>";
    // The 3 skips the line break and the colon. In "\r\nhost: a" the match is at 0, the search
    // starts at 0 + 4 + 3 = 7, which is the space, and the value starts at 8.
    auto start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

// A peer keeping objects by path: a PUT stores its body, a GET answers it, or (when `stall`
// is set) a GET answers its head and the first bytes and then falls silent or closes.
class ObjectPeer {
  public:
    // Both `stalls` and `closes` announce the full length and send at most three bytes; they
    // differ in what happens to the connection afterwards.
    enum class Body { whole, stalls, closes };
    explicit ObjectPeer(Body body = Body::whole)
        : body_(body), server_([this](int fd) { serve(fd); }) {}

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    void put(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        objects_[path] = std::move(bytes);
    }
    std::string object(const std::string& path) {
        std::lock_guard lock(mutex_);
        // Looking up an unknown path inserts an empty object, so a GET for it is answered with 200
        // and no bytes.
        return objects_[path];
    }
    std::string last_head() {
        std::lock_guard lock(mutex_);
        return last_head_;
    }

  private:
    void serve(int fd) {
        std::string pending;
        char buffer[65536];
        // The head may arrive in several pieces, and the last piece may already hold part of the
        // body, which stays in `pending` after the head.
        while (pending.find("\r\n\r\n") == std::string::npos) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        auto head_end = pending.find("\r\n\r\n") + 4;
        auto head = pending.substr(0, head_end);
        // The path lies between the first two spaces. In "PUT /b1/k HTTP/1.1" these are at 3 and
        // 9, so the cut starts at 4 and takes 9 - 3 - 1 = 5 characters.
        auto path = head.substr(head.find(' ') + 1,
                                head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        auto length_text = header_in(head, "content-length");
        // A request without the header, such as a plain GET, counts as having no body, so the next
        // loop does not wait for one.
        std::size_t length = length_text == "<none>" ? 0 : std::stoul(length_text);
        while (pending.size() < head_end + length) {
            auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        {
            // The lock is confined to this block because put and object below take the same mutex,
            // which is not recursive.
            std::lock_guard lock(mutex_);
            last_head_ = head;
        }
        if (head.starts_with("PUT ")) {
            put(path, pending.substr(head_end, length));
            test_support::send_text(fd,
                                    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n");
            return;
        }
        auto bytes = object(path);
        // The full size is announced in every mode; that is what makes the short answers below
        // count as incomplete.
        auto answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                      "\r\nConnection: close\r\n\r\n";
        if (body_ == Body::whole) {
            test_support::send_text(fd, answer + bytes);
            return;
        }
        test_support::send_text(fd, answer + bytes.substr(0, 3));
        // For `closes` the handler returns here with most of the announced body unsent.
        if (body_ == Body::stalls) test_support::hold(fd);
    }

    Body body_;
    std::mutex mutex_;
    std::map<std::string, std::string> objects_;
    std::string last_head_;
    // Declared last, so the state that serve uses is built before the server can call it and
    // outlives the server on destruction.
    test_support::LoopbackServer server_;
};

AwsHttp client_of(const std::string& endpoint, Timing timing = {},
                  Transport transport = Transport::chosen) {
    return AwsHttp::create(endpoint, {"AKIDEXAMPLE", "secret", std::nullopt}, timing, transport);
}

// Together with kObject this leads to the request path "/b1/big.bin", the key under which the
// tests store and look up the object.
const Resource kBucket = Resource::create("b1", ResourceKind::Bucket, "us-east-1", {});
const Resource kObject =
    Resource::create("big.bin", ResourceKind::Object, "us-east-1", {{"bucket", "b1"}});

// The console's own form of `action` with these field values.
forms::Form transfer_form(const AwsHttp& client, const Resource& target, forms::Action action,
                          const std::map<std::string, std::string>& values) {
    Location location;
    // The upload form takes its bucket from the open location, while a download acts on the
    // selected object itself.
    if (action == forms::Action::UploadObject) location.parent = target;
    auto form = prepare(client, "us-east-1", location, target, action);
    // Fields not named in `values` keep their defaults, and a key that matches no field is
    // silently ignored.
    for (auto& field : form.fields) {
        auto found = values.find(field.key);
        if (found != values.end()) field.value = found->second;
    }
    return form;
}

std::string upload_through_console(const AwsHttp& client, const std::filesystem::path& source,
                                   const std::string& key) {
    return execute(client, transfer_form(client, kBucket, forms::Action::UploadObject,
                                         {{"key", key}, {"source", source.string()}}));
}

std::string download_through_console(const AwsHttp& client, const std::filesystem::path& to,
                                     bool overwrite) {
    return execute(client, transfer_form(client, kObject, forms::Action::DownloadObject,
                                         {{"destination", to.string()},
                                          {"overwrite", overwrite ? "true" : "false"}}));
}

TEST(TuiTransfer, FilesOfAnySizeTravelWholeBothWays) {
    // Size 0 covers the digest of no bytes, an upload without body chunks and a download whose
    // temporary file is created after the stream has ended.
    for (std::size_t size : {kLarge, std::size_t{0}}) {
        SCOPED_TRACE(size);
        test_support::TempDirectory dir;
        ObjectPeer peer;
        // Room for a slow machine: the exchange's total limit is not what this test is about.
        Timing roomy;
        roomy.total = 60s;
        auto client = client_of(peer.endpoint(), roomy);
        const auto bytes = random_bytes(size);
        write_file(dir / "source.bin", bytes);

        EXPECT_EQ(upload_through_console(client, dir / "source.bin", "big.bin"),
                  "Upload completed");
        auto head = peer.last_head();
        EXPECT_EQ(header_in(head, "content-length"), std::to_string(size));
        EXPECT_EQ(header_in(head, "x-amz-content-sha256"), models::digest::sha256_hex(bytes));
        // Comparing inside EXPECT_TRUE keeps a failure from printing 20 MiB of random bytes.
        EXPECT_TRUE(peer.object("/b1/big.bin") == bytes);

        // Without overwrite the file is published through the hard link, so the part_files check
        // below also shows that the second name was removed.
        EXPECT_EQ(download_through_console(client, dir / "copy.bin", false), "Download completed");
        EXPECT_TRUE(read_file(dir / "copy.bin") == bytes);
        EXPECT_EQ(part_files(dir.path()), 0u);
    }
}

TEST(TuiTransfer, AnUploadSourceThatShrinksAfterItsDigestIsAReadFailure) {
    test_support::TempDirectory dir;
    const auto source = dir / "shrinking.bin";
    // The file must be larger than the socket buffers can absorb; otherwise the client could
    // finish reading it before the truncation.
    write_file(source, random_bytes(32 * 1024 * 1024));
    // The peer truncates the source before it reads any of the body, so the client runs out of
    // bytes long before the length it announced.
    test_support::LoopbackServer peer([&](int fd) {
        std::filesystem::resize_file(source, 0);
        char buffer[65536];
        // Draining the socket keeps the client sending until it reaches the shortened end of its
        // source; the loop ends when the connection does.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    });
    auto client = client_of(peer.url(""));
    try {
        upload_through_console(client, source, "k");
        ADD_FAILURE() << "the upload succeeded";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.display(), "ConsoleError: Cannot read upload source ");
        EXPECT_FALSE(error.uncertain);
    }
}

TEST(TuiTransfer, ABodyThatStallsOrFailsEndsTheDownloadAndLeavesTheDestination) {
    Timing quick;
    // A short silence limit lets the stalling cases finish quickly.
    quick.silence = 300ms;
    struct Case {
        ObjectPeer::Body body;
        Transport transport;
        const char* message;
    };
    // Each failure runs over both transports, since the user should see the same message whichever
    // one carries the download.
    const Case cases[] = {
        {ObjectPeer::Body::stalls, Transport::chosen, "Download deadline exceeded"},
        {ObjectPeer::Body::stalls, Transport::direct, "Download deadline exceeded"},
        {ObjectPeer::Body::closes, Transport::chosen, "Download interrupted"},
        {ObjectPeer::Body::closes, Transport::direct, "Download interrupted"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        test_support::TempDirectory dir;
        ObjectPeer peer(test.body);
        peer.put("/b1/big.bin", random_bytes(64 * 1024));
        write_file(dir / "kept.txt", "before");
        auto client = client_of(peer.endpoint(), quick, test.transport);
        // One destination exists and the other does not. Overwrite is on for both, so "kept.txt"
        // gets past the early existence check and the transfer really starts.
        for (const char* name : {"kept.txt", "new.bin"}) {
            try {
                download_through_console(client, dir / name, true);
                ADD_FAILURE() << "the download succeeded";
            } catch (const ApiError& error) {
                EXPECT_EQ(error.display(), std::string("ConsoleError: ") + test.message + " ");
            }
        }
        // Opening bytes of the new object were sent, yet the old text remains because they go to
        // the temporary file.
        EXPECT_EQ(read_file(dir / "kept.txt"), "before");
        EXPECT_FALSE(std::filesystem::exists(dir / "new.bin"));
        EXPECT_EQ(part_files(dir.path()), 0u);
    }
}

}  // namespace
}  // namespace quoravin::tui::services
