/*
 * Moves pieces from the callers of `push`, through one queue per stream, to worker threads that
 * call `write_`. `ready_` lists the streams a worker may take next and `busy_` those in a worker's
 * hands, so the workers never write two pieces of one stream at once. One mutex guards this state,
 * and one condition variable wakes full pushes, idle workers, `flush` and retry pauses alike,
 * which is why its waits test a predicate.
 */
#include "services/logs/capture_queue.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

#include "models/error.hpp"

namespace quoravin::services::logs {

namespace {

std::string stream_key(const CaptureQueue::Piece& piece) {
    return piece.region + "\n" + piece.group + "\n" + piece.stream;
}

void dropped(const CaptureQueue::Piece& piece, const std::string& code) {
    spdlog::warn("Cannot persist captured output group={} stream={} code={}", piece.group,
                 piece.stream, code);
}

}  // namespace

CaptureQueue::CaptureQueue(Write write, Limits limits)
    : write_(std::move(write)), limits_(limits) {
    // One thread starts even when `workers` is 0, or queued pieces would never be written.
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i) {
        workers_.emplace_back([this] { work(); });
    }
}

CaptureQueue::~CaptureQueue() { stop(std::chrono::milliseconds(0)); }

void CaptureQueue::push(Piece piece) {
    std::unique_lock lock(mutex_);
    const auto size = piece.message.size();
    // A piece larger than the byte bound still goes once the queue is empty.
    changed_.wait(lock, [&] {
        return stopping_ || pieces_ == 0 ||
               (pieces_ < limits_.max_pieces && bytes_ + size <= limits_.max_bytes);
    });
    if (stopping_) {
        // Released first, so that a slow write does not hold up other users of the queue.
        lock.unlock();
        write_here(piece);
        return;
    }
    auto key = stream_key(piece);
    auto& queued = streams_[key];
    queued.push_back(std::move(piece));
    // If a worker is busy with this stream, `work` puts it back in line after the write; listing
    // it here too would let two workers take it at once.
    if (queued.size() == 1 && !busy_.contains(key)) ready_.push_back(std::move(key));
    ++pieces_;
    bytes_ += size;
    changed_.notify_all();
}

bool CaptureQueue::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pieces_ == 0; });
}

void CaptureQueue::stop(std::chrono::milliseconds limit) {
    flush(limit);
    std::vector<std::thread> workers;
    std::size_t left = 0;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
        // A piece being written has already left `streams_`; its worker takes it off the counts
        // itself.
        for (const auto& [key, queued] : streams_) {
            left += queued.size();
            for (const auto& piece : queued) bytes_ -= piece.message.size();
        }
        pieces_ -= left;
        streams_.clear();
        ready_.clear();
        changed_.notify_all();
    }
    // Joined without the lock, since a worker needs it to finish its piece.
    for (auto& worker : workers) worker.join();
    if (left > 0) spdlog::warn("{} pieces of captured output were not stored at the stop", left);
}

void CaptureQueue::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        auto key = std::move(ready_.front());
        ready_.pop_front();
        auto& queued = streams_.at(key);
        auto piece = std::move(queued.front());
        queued.pop_front();
        busy_.insert(key);
        lock.unlock();

        write_until_done(piece);

        lock.lock();
        --pieces_;
        bytes_ -= piece.message.size();
        busy_.erase(key);
        // `stop` may have cleared the map during the write. Otherwise a stream with more pieces
        // goes to the back of the line, so a long one cannot starve the rest.
        if (const auto found = streams_.find(key); found != streams_.end()) {
            if (found->second.empty()) {
                streams_.erase(found);
            } else {
                ready_.push_back(std::move(key));
            }
        }
        changed_.notify_all();
    }
}

void CaptureQueue::write_until_done(const Piece& piece) {
    auto pause = limits_.first_retry;
    for (;;) {
        try {
            write_(piece);
            return;
        } catch (const AwsError& error) {
            if (error.status < 500) {
                dropped(piece, error.code);
                return;
            }
            std::unique_lock lock(mutex_);
            // Waiting here instead of sleeping lets `stop` cut the pause short; other
            // notifications leave it running.
            if (changed_.wait_for(lock, pause, [&] { return stopping_; })) {
                dropped(piece, error.code);
                return;
            }
            // With the default limits the pauses are 200, 400, 800, 1600, 3200, 6400 and then
            // 10000 ms.
            pause = std::min(pause * 2, limits_.longest_retry);
        } catch (const std::exception& error) {
            spdlog::error("captured output failed unexpectedly: {}", error.what());
            return;
        }
    }
}

// Tries once only: after `stop`, even a service fault drops the piece.
void CaptureQueue::write_here(const Piece& piece) const {
    try {
        write_(piece);
    } catch (const AwsError& error) {
        dropped(piece, error.code);
    } catch (const std::exception& error) {
        spdlog::error("captured output failed unexpectedly: {}", error.what());
    }
}

}  // namespace quoravin::services::logs
