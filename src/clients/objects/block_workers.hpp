// BlockWorkers: a few threads that do the per-block work of large transfers (the encrypted
// store seals and opens its blocks on them), and `BlockWindow`, one transfer's bounded run of
// blocks through them, handed back in order. The workers are built once with their store and
// shared by every transfer; safe to use from any thread. A window belongs to one transfer: one
// thread fills it and one (the same or another) empties it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quoravin::clients::objects {

class BlockWorkers {
public:
    // Starts `threads` workers (at least one).
    explicit BlockWorkers(std::size_t threads);
    // Runs what was submitted, then stops the workers.
    ~BlockWorkers();
    BlockWorkers(const BlockWorkers&) = delete;
    BlockWorkers& operator=(const BlockWorkers&) = delete;

    std::size_t threads() const { return threads_.size(); }

    // Queues `job`, which must not throw; jobs start in the order submitted.
    void submit(std::function<void()> job);

    // The number of workers a store starts on this machine: half its cores, one to four.
    static std::size_t default_threads();

private:
    void run();
    void stop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// One block of a transfer: its input, and its output once a worker has made it.
struct Block {
    std::uint64_t index = 0;
    std::string input;
    std::string output;
    std::string scratch;       // for the work's own use; kept with the block's buffers
    std::exception_ptr error;  // what the work threw, instead of an output
};

// At most `capacity` blocks of one transfer in the workers at once; they are handed back in the
// order they went in, and their buffers are used again. The window waits for its blocks before
// it goes, so work never outlives the transfer that submitted it.
class BlockWindow {
public:
    using Work = std::function<void(Block&)>;

    // `work` turns a block's input into its output; it runs on the workers.
    BlockWindow(BlockWorkers& workers, std::size_t capacity, Work work);
    ~BlockWindow();
    BlockWindow(const BlockWindow&) = delete;
    BlockWindow& operator=(const BlockWindow&) = delete;

    bool full();
    // The blocks that may still go in before the window is full.
    std::size_t room();

    // A block to fill and then `submit`, with buffers of a block handed back before; waits while
    // the window is full. None once the window is closed.
    Block* next();
    // Sends the block `next` answered to the workers.
    void submit();
    // The oldest block once its work is done (its error set when the work threw); waits for one
    // to be submitted when there is none. It stays in the window until `release`. None once the
    // window is closed.
    Block* front();
    // Ends the oldest block's turn; its buffers go back for `next`.
    void release();
    // Wakes both sides for good: `next` and `front` answer none from now on.
    void close();

private:
    struct Slot {
        Block block;
        bool done = false;
    };

    BlockWorkers& workers_;
    const std::size_t capacity_;
    const Work work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Slot>> in_flight_;
    std::vector<std::unique_ptr<Slot>> spare_;
    std::unique_ptr<Slot> filling_;
    bool closed_ = false;
};

}  // namespace quoravin::clients::objects
