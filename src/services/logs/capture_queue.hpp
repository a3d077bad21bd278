// CaptureQueue: workload output on its way into CloudWatch Logs, so that whoever produced it (a
// function invocation and its reply) does not wait for its commit. A few worker threads write
// the pieces, those of one stream in the order they came; a piece refused for a fault of the
// service (status 500 and up: a failed flush, storage not loaded) is tried again after a growing
// pause until it is stored, one refused for what it holds (below 500) is logged and dropped.
// Bounded: past its limits, `push` waits for room. After `stop`, `push` writes on the caller's
// thread. Owned by the Logs factory and the adapters it hands out; safe to share between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quoravin::services::logs {

class CaptureQueue {
  public:
    struct Piece {
        std::string region, group, stream;
        std::int64_t timestamp_ms = 0;
        std::string message;
    };
    // Stores one piece (CloudWatchLogs::capture); throws AwsError.
    using Write = std::function<void(const Piece&)>;

    struct Limits {
        // What may wait (queued or being written) before `push` waits for room.
        std::size_t max_pieces = 4096;
        std::size_t max_bytes = std::size_t{64} << 20;
        std::size_t workers = 2;
        // The pause before a piece is tried again: doubles from the first to the longest.
        std::chrono::milliseconds first_retry{200};
        std::chrono::milliseconds longest_retry{10'000};
    };

    CaptureQueue(Write write, Limits limits);
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;
    // Stops without waiting for what is queued.
    ~CaptureQueue();

    // Hands the piece over; returns once it is queued (waiting while the queue is full), or
    // after `stop` once it is written.
    void push(Piece piece);
    // Waits at most `limit` until every piece handed over so far is stored or dropped; whether
    // they all were.
    bool flush(std::chrono::milliseconds limit);
    // Waits as `flush` does, then ends the workers; what is left is logged as not stored.
    void stop(std::chrono::milliseconds limit);

  private:
    void work();
    // Writes the piece, trying again while the service fails and the queue is not stopping.
    void write_until_done(const Piece& piece);
    void write_here(const Piece& piece) const;

    const Write write_;
    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Queued pieces by stream ("region\ngroup\nstream"); the streams with queued pieces that
    // no worker is writing, in the order they became so; the streams being written.
    std::map<std::string, std::deque<Piece>> streams_;
    std::deque<std::string> ready_;
    std::set<std::string> busy_;
    std::size_t pieces_ = 0;  // queued and being written
    std::size_t bytes_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quoravin::services::logs
