// FakeTerminals: a scripted terminal opener for the console tests. Each `open` is recorded and
// hands out a session bound to one TerminalScript, through which the test feeds output chunks,
// the end of output or a read failure, and sees what was written and resized. The output half's
// descriptor is a real pipe that polls readable while a scripted event waits, so a caller may
// poll it together with a socket. Shared between the test thread and the session's threads; all
// state is under one lock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"
#include "clients/terminals/terminals.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::test_support {

class TerminalScript {
    // Runs `f` under the lock and wakes every waiter afterwards. First, so that its return type
    // is known to the members below.
    template <typename F>
    auto locked(F&& f) const {
        std::lock_guard lock(mutex_);
        struct Notify {
            std::condition_variable& cv;
            ~Notify() { cv.notify_all(); }
        } notify{changed_};
        return f();
    }

  public:
    using Size = std::pair<std::uint16_t, std::uint16_t>;  // cols, rows

    TerminalScript() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ready_read_.reset(ends[0]);
            ready_write_.reset(ends[1]);
        }
    }

    // Script the output half: one chunk for one read, then (sticky) the end or a failure.
    void output(std::string bytes) { push(Event{Event::Kind::Chunk, std::move(bytes)}); }
    void end() { push(Event{Event::Kind::End, {}}); }
    void fail_read(std::string message) { push(Event{Event::Kind::Failure, std::move(message)}); }
    // Make every later write or resize fail with this ClientError text.
    void fail_writes(std::string message) { locked([&] { write_failure_ = std::move(message); }); }
    void fail_resizes(std::string message) { locked([&] { resize_failure_ = std::move(message); }); }

    std::vector<std::string> writes() const { return locked([&] { return writes_; }); }
    std::vector<Size> resizes() const { return locked([&] { return resizes_; }); }
    // The bytes of every write, joined.
    std::string written() const {
        return locked([&] {
            std::string all;
            for (const auto& w : writes_) all += w;
            return all;
        });
    }
    bool input_released() const { return locked([&] { return input_released_; }); }
    bool output_released() const { return locked([&] { return output_released_; }); }

    // Waits until `holds` (called under the lock with this script) or the timeout; its result.
    bool wait_until(const std::function<bool(const TerminalScript&)>& holds,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return holds(*this); });
    }
    // For `wait_until` predicates (the lock is already held there).
    std::size_t write_count() const { return writes_.size(); }
    std::size_t resize_count() const { return resizes_.size(); }
    bool both_released() const { return input_released_ && output_released_; }

    // The halves' side.
    void record_write(std::string_view bytes) {
        locked([&] {
            if (write_failure_) throw clients::ClientError(*write_failure_);
            if (!bytes.empty()) writes_.emplace_back(bytes);
        });
    }
    void record_resize(std::uint16_t cols, std::uint16_t rows) {
        locked([&] {
            if (resize_failure_) throw clients::ClientError(*resize_failure_);
            resizes_.emplace_back(cols, rows);
        });
    }
    std::optional<std::string> next_read() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !events_.empty(); });
        Event& event = events_.front();
        if (event.kind == Event::Kind::End) return std::nullopt;
        if (event.kind == Event::Kind::Failure) throw clients::ClientError(event.bytes);
        std::string bytes = std::move(event.bytes);
        events_.pop_front();
        char byte;
        (void)::read(ready_read_.get(), &byte, 1);
        return bytes;
    }
    int descriptor() const { return ready_read_.get(); }
    void release_input() { locked([&] { input_released_ = true; }); }
    void release_output() { locked([&] { output_released_ = true; }); }

  private:
    struct Event {
        enum class Kind { Chunk, End, Failure } kind;
        std::string bytes;
    };

    void push(Event event) {
        locked([&] {
            // Nothing after the end or a failure is ever read.
            if (!events_.empty() && events_.back().kind != Event::Kind::Chunk) return;
            events_.push_back(std::move(event));
            const char byte = 1;
            (void)::write(ready_write_.get(), &byte, 1);
        });
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Event> events_;
    std::vector<std::string> writes_;
    std::vector<Size> resizes_;
    std::optional<std::string> write_failure_;
    std::optional<std::string> resize_failure_;
    bool input_released_ = false;
    bool output_released_ = false;
    clients::UniqueFd ready_read_;
    clients::UniqueFd ready_write_;
};

class FakeTerminalInput final : public clients::terminals::TerminalInput {
  public:
    explicit FakeTerminalInput(std::shared_ptr<TerminalScript> script) : script_(std::move(script)) {}
    ~FakeTerminalInput() override { script_->release_input(); }
    void write(std::string_view bytes) override { script_->record_write(bytes); }
    void resize(std::uint16_t cols, std::uint16_t rows) override {
        script_->record_resize(cols, rows);
    }

  private:
    std::shared_ptr<TerminalScript> script_;
};

class FakeTerminalOutput final : public clients::terminals::TerminalOutput {
  public:
    explicit FakeTerminalOutput(std::shared_ptr<TerminalScript> script)
        : script_(std::move(script)) {}
    ~FakeTerminalOutput() override { script_->release_output(); }
    std::optional<std::string> read() override { return script_->next_read(); }
    int descriptor() const override { return script_->descriptor(); }

  private:
    std::shared_ptr<TerminalScript> script_;
};

class FakeTerminals final : public clients::terminals::Terminals {
  public:
    struct Opened {
        std::string machine;
        std::uint16_t cols;
        std::uint16_t rows;
        bool operator==(const Opened&) const = default;
    };

    clients::terminals::TerminalSession open(const std::string& machine, std::uint16_t cols,
                                             std::uint16_t rows) override {
        std::shared_ptr<TerminalScript> script;
        {
            std::lock_guard lock(mutex_);
            opened_.push_back({machine, cols, rows});
            if (open_failure_) throw clients::ClientError(*open_failure_);
            script = next_locked();
            next_.reset();
            scripts_.push_back(script);
        }
        opened_cv_.notify_all();
        return {std::make_unique<FakeTerminalInput>(script),
                std::make_unique<FakeTerminalOutput>(script)};
    }

    // The script the next `open` hands out, so that a test may fill it beforehand.
    std::shared_ptr<TerminalScript> next() {
        std::lock_guard lock(mutex_);
        return next_locked();
    }
    // Make every later `open` fail with this ClientError text.
    void fail_opens(std::string message) {
        std::lock_guard lock(mutex_);
        open_failure_ = std::move(message);
    }
    std::vector<Opened> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // The script of the `index`-th successful open, waiting for it up to `timeout`; null if none.
    std::shared_ptr<TerminalScript> script(std::size_t index = 0,
                                           std::chrono::milliseconds timeout =
                                               std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        opened_cv_.wait_for(lock, timeout, [&] { return scripts_.size() > index; });
        return scripts_.size() > index ? scripts_[index] : nullptr;
    }

  private:
    std::shared_ptr<TerminalScript> next_locked() {
        if (!next_) next_ = std::make_shared<TerminalScript>();
        return next_;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable opened_cv_;
    std::vector<Opened> opened_;
    std::vector<std::shared_ptr<TerminalScript>> scripts_;
    std::shared_ptr<TerminalScript> next_;
    std::optional<std::string> open_failure_;
};

}  // namespace quoravin::test_support
