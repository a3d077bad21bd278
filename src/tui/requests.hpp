// The console's running requests: each command the state admits runs its work on a
// std::jthread of its own with copies of what it uses (`TaskInput`) and posts its ticket and
// result to a mailbox whose eventfd wakes the loop. Aborting asks every running task to stop and
// forgets its ticket, so a result that still arrives for it is dropped; a task whose work throws
// anything but ApiError is the session's failure "Console request task panicked". Owned by the
// loop thread; the tasks share only the mailbox, and `wake` may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "clients/aws_http/aws_http.hpp"
#include "tui/state/app.hpp"
#include "tui/task.hpp"

namespace quoravin::tui {

inline constexpr std::string_view task_panicked = "Console request task panicked";

class Requests {
  public:
    // The work of one task; `perform` in a session.
    using Work = std::function<state::Result(const TaskInput&, std::stop_token)>;

    // Throws Failure "Cannot initialize terminal: …" when the wake descriptor cannot be made.
    explicit Requests(Work work = perform);
    ~Requests();
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    // Readable while a finished task waits (and after `wake`); `drain` empties it.
    int wake_fd() const;
    void drain() const;
    void wake() const;
    // Whether a finished task waits to be taken by `finish`.
    bool ready() const;

    // Admits `command` (not `Quit`): with nothing in flight every running task is aborted
    // first; when `App::begin` gives a ticket, a task starts with a copy of the client, the
    // state's region and location and its paging token (in event mode the `next` token, else
    // the `cursor`; outside event mode `next`).
    void admit(state::App& app, state::Command command, const clients::aws_http::AwsHttp& client);

    // Takes one finished task and hands its result to `App::complete`, whose command it
    // returns; nothing for none or an aborted task. Throws Failure `task_panicked`.
    std::optional<state::Command> finish(state::App& app, state::Instant now);

    // Asks every running task to stop and forgets its ticket; the threads end on their own.
    void abort_all();

  private:
    struct Mailbox;

    Work work_;
    std::shared_ptr<Mailbox> mailbox_;
    std::map<std::uint64_t, std::jthread> tasks_;
};

}  // namespace quoravin::tui
