/*
 * Starts a thread for each command that gets a ticket and brings the outcome back to the loop
 * through a locked queue and an eventfd. `admit` files the thread in `tasks_` under the ticket's
 * serial, the thread posts to the mailbox, and `finish` passes a result to the state only if its
 * serial is still filed. Erasing a serial is therefore what makes a later result count for
 * nothing.
 */
#include "tui/requests.hpp"

#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "clients/unique_fd.hpp"
#include "models/failure.hpp"

namespace quoravin::tui {

// A finished task: its ticket and its result, or none when its work threw something other than
// ApiError.
struct Finished {
    state::Ticket ticket;
    std::optional<state::Result> result;
};

// Where task threads leave their results; the eventfd wakes the loop. Outlives the `Requests`
// while a task still runs.
struct Requests::Mailbox {
    clients::UniqueFd wake;
    mutable std::mutex mutex;
    std::deque<Finished> finished;

    void post(Finished item) {
        {
            std::lock_guard lock(mutex);
            finished.push_back(std::move(item));
        }
        // The item is queued before the signal. The other way round, the loop could wake, drain
        // the descriptor, find the queue empty and sleep again with a result waiting.
        signal();
    }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto wrote = ::write(wake.get(), &one, sizeof one);
    }
};

Requests::Requests(Work work) : work_(std::move(work)), mailbox_(std::make_shared<Mailbox>()) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw Failure(std::string("Cannot initialize terminal: ") + std::strerror(errno));
    mailbox_->wake = clients::UniqueFd(wake);
}

Requests::~Requests() { abort_all(); }

int Requests::wake_fd() const { return mailbox_->wake.get(); }

void Requests::drain() const {
    std::uint64_t count = 0;
    // One read resets the counter however many signals it holds, so three results can stand behind
    // a single wake; the caller has to go by `ready`, not by the number of wakes. With nothing
    // pending the read returns at once, since the descriptor is non-blocking.
    [[maybe_unused]] const auto got = ::read(mailbox_->wake.get(), &count, sizeof count);
}

void Requests::wake() const { mailbox_->signal(); }

bool Requests::ready() const {
    std::lock_guard lock(mailbox_->mutex);
    return !mailbox_->finished.empty();
}

void Requests::admit(state::App& app, state::Command command,
                     const clients::aws_http::AwsHttp& client) {
    // Has to run before `begin`, which fills `inflight`.
    if (!app.inflight) abort_all();
    const auto ticket = app.begin(command);
    if (!ticket) return;
    std::optional<std::string> token = app.next;
    if (app.location.events && !token) token = app.cursor;
    TaskInput task{client, app.region(), app.location, std::move(token), std::move(command)};
    tasks_.emplace(ticket->serial,
                   std::jthread([task = std::move(task), ticket = *ticket, work = work_,
                                 mailbox = mailbox_](std::stop_token stop) {
                       // The empty result stands for a throw until the work returns. Both handlers
                       // below are needed, because an exception that leaves a thread's function
                       // ends the process.
                       Finished item{ticket, std::nullopt};
                       try {
                           item.result = work(task, stop);
                       } catch (const std::exception& error) {
                           spdlog::error("console request task failed: {}", error.what());
                       } catch (...) {
                           spdlog::error("console request task failed");
                       }
                       // Also after an abort: the loop drops the result of a forgotten ticket.
                       mailbox->post(std::move(item));
                   }));
}

std::optional<state::Command> Requests::finish(state::App& app, state::Instant now) {
    std::optional<Finished> item;
    {
        std::lock_guard lock(mailbox_->mutex);
        if (mailbox_->finished.empty()) return std::nullopt;
        item = std::move(mailbox_->finished.front());
        mailbox_->finished.pop_front();
    }
    const auto found = tasks_.find(item->ticket.serial);
    // An empty return can also mean that a stale item was discarded while others still wait.
    if (found == tasks_.end()) return std::nullopt;
    // The task has already posted, so detaching avoids a join when the entry is erased.
    found->second.detach();
    tasks_.erase(found);
    if (!item->result) throw Failure(std::string(task_panicked));
    return app.complete(item->ticket.serial, item->ticket.generation, std::move(*item->result),
                        now);
}

void Requests::abort_all() {
    for (auto& [serial, thread] : tasks_) {
        thread.request_stop();
        // A joinable std::jthread joins in its destructor, so without this `clear` would block
        // until every work had returned.
        thread.detach();
    }
    tasks_.clear();
}

}  // namespace quoravin::tui
