/*
 * Runs the console's event loop and gives the terminal back after a normal end, an exception or a
 * fatal signal. Each turn admits the pending command, draws, waits for one event and handles it;
 * the handlers start no request themselves but leave a command in pending_ for the next turn. The
 * saved terminal modes and the guarded flag are globals because signal and terminate handlers take
 * no context, so one TerminalGuard at most may live at a time.
 */
#include "tui/session.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "clients/write_all.hpp"
#include "models/failure.hpp"
#include "tui/requests.hpp"
#include "tui/view/draw.hpp"

namespace quoravin::tui {

namespace {

using namespace std::chrono_literals;
using state::Clock;
using state::Instant;

constexpr auto tick_period = 100ms;
constexpr auto refresh_gap = 2s;
constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGABRT};

// What the fatal paths need to give the terminal back; set while a guard lives.
std::atomic<bool> guarded{false};
// Filled before guarded becomes true and used only by whoever turns that flag back to false.
termios saved_modes{};
std::terminate_handler previous_terminate = nullptr;
std::once_flag terminate_installed;

// Async-signal-safe: the leave bytes and the saved modes, once.
void leave_terminal() noexcept {
    // The exchange lets one caller through. When on_terminate ends in abort, SIGABRT brings
    // control here a second time, and the flag then stops a second restore.
    if (!guarded.exchange(false)) return;
    // A terminal that takes no more output leaves nothing to do about it here.
    static_cast<void>(clients::write_all(STDOUT_FILENO, term::leave_alternate_screen));
    static_cast<void>(clients::write_all(STDOUT_FILENO, term::show_cursor));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

// The actions the fatal signals had before a guard armed them (the process's fatal-signal
// report, or the default), put back when it disarms.
std::array<struct sigaction, fatal_signals.size()> previous_actions{};

// The terminal is given back first, so that a report from the earlier action lands on the normal
// screen.
void on_fatal_signal(int signal) {
    leave_terminal();
    // The signal's action before the guard takes the re-raised signal (sigaction is
    // async-signal-safe), which is delivered once this handler returns.
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        if (fatal_signals[i] == signal) ::sigaction(signal, &previous_actions[i], nullptr);
    ::raise(signal);
}

// Stays installed after the guard is gone; leave_terminal then does nothing. The abort covers a
// previous handler that is null or returns.
void on_terminate() {
    leave_terminal();
    if (previous_terminate) previous_terminate();
    std::abort();
}

void arm_fatal_paths() {
    // A second installation would store on_terminate as its own predecessor, and it would then
    // call itself without end.
    std::call_once(terminate_installed,
                   [] { previous_terminate = std::set_terminate(on_terminate); });
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // Delivery resets the action to the default, so a further fault inside the handler cannot
    // enter it again.
    action.sa_flags = SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        struct sigaction before {};
        ::sigaction(fatal_signals[i], &action, &before);
        // A guard armed again keeps what came before the first.
        if (before.sa_handler != on_fatal_signal) previous_actions[i] = before;
    }
}

void disarm_fatal_signals() {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i)
        ::sigaction(fatal_signals[i], &previous_actions[i], nullptr);
}

// Keeps the text of the error code only; the what() text, such as "tcgetattr", is dropped.
[[noreturn]] void fail_system(const std::system_error& error, std::string_view prefix = {}) {
    throw Failure(std::string(prefix) + error.code().message());
}

bool in_list(const state::App& app) {
    return std::holds_alternative<state::ListScreen>(app.screen);
}

// These EC2 states are on the way to another one. A single such row is enough to keep the quick
// refresh in tick going.
bool changing_state(const state::App& app) {
    return std::any_of(app.rows.begin(), app.rows.end(), [](const services::Resource& row) {
        const auto state = row.text("state");
        return state == "pending" || state == "stopping" || state == "shutting-down";
    });
}

// Holds everything one session needs. requests_ is declared after app_ and client_ and is
// therefore destroyed before them.
class Loop {
  public:
    Loop(state::App app, clients::aws_http::AwsHttp client, std::stop_token stop)
        : app_(std::move(app)), client_(std::move(client)), stop_(std::move(stop)) {}

    // The terminal check comes before anything is changed. The locals go in reverse order: the
    // stop callback, the screen, then the guard, which still needs the backend it refers to. A
    // Failure unwinding from a turn passes through the guard as well.
    void run() {
        require_terminal();
        term::TtyBackend backend;
        std::optional<TerminalGuard> guard;
        try {
            guard.emplace(backend);
        } catch (const std::system_error& error) {
            fail_system(error, "Cannot initialize terminal: ");
        }
        try {
            (void)backend.size();
        } catch (const std::system_error& error) {
            fail_system(error);
        }
        term::Terminal terminal(backend);
        // A stop may come from another thread while this one sits in poll; the wake ends that
        // poll. If stop was already requested, the callback runs right here.
        const std::stop_callback wake_on_stop(stop_, [this] { requests_.wake(); });
        pending_ = state::Load{false};
        last_poll_ = Clock::now();
        // The first tick is due at once, while last_poll_ holds back the automatic refresh for two
        // seconds.
        next_tick_ = last_poll_;
        while (turn(backend, terminal)) {
        }
        requests_.abort_all();
    }

  private:
    enum class Source { input, finished, tick };

    // One turn; false when the loop ends normally.
    bool turn(term::TtyBackend& backend, term::Terminal& terminal) {
        if (stop_.stop_requested()) return false;
        // Taken out before it is used, so a command runs once and this turn's handler can store
        // the next one.
        if (auto command = std::exchange(pending_, std::nullopt)) {
            if (std::holds_alternative<state::Quit>(*command)) return false;
            requests_.admit(app_, std::move(*command), client_);
        }
        // Once the app no longer waits for a result, requests that still run are aborted. The
        // check follows admit, so it sees the state after the new command.
        if (!app_.inflight) requests_.abort_all();
        try {
            terminal.draw([&](term::Buffer& buffer) { view::draw(buffer, app_, Clock::now()); });
        } catch (const std::system_error& error) {
            fail_system(error);
        }
        const Source source = wait(backend);
        switch (source) {
            case Source::input:
                return input(backend);
            case Source::finished:
                finished();
                return true;
            case Source::tick:
                tick();
                return true;
        }
        return true;
    }

    // The first ready source in this turn's rotation; waits up to the next tick.
    Source wait(term::TtyBackend& backend) {
        for (;;) {
            // The tick is just a way out of the wait; turn sees the stop when it next begins.
            if (stop_.stop_requested()) return Source::tick;
            const auto now = Clock::now();
            bool key_due = false;
            auto until = next_tick_;
            // The backend can name a time at which a key falls due. The wait is cut to it, and
            // once it has passed, input counts as ready although poll reports nothing.
            if (auto deadline = backend.key_deadline()) {
                key_due = *deadline <= now;
                until = std::min(until, *deadline);
            }
            const bool any_queued = !keys_.empty() || key_due;
            // Rounded up: 0.4 ms left gives 1 and not 0, which would spin until the tick. A time
            // already past is held at 0, because a negative timeout would wait without limit.
            const int timeout =
                any_queued
                    ? 0
                    : static_cast<int>(std::max<long>(
                          0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
            std::array<pollfd, 3> fds{{{STDIN_FILENO, POLLIN, 0},
                                       {requests_.wake_fd(), POLLIN, 0},
                                       {backend.resize_fd(), POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds[2].fd >= 0 ? 3 : 2, timeout);
            // An interrupted poll is no failure: the descriptors are ignored for this pass, and
            // requests and the tick are still checked.
            if (ready < 0 && errno != EINTR) {
                throw Failure(std::string("Terminal input failed: ") + std::strerror(errno));
            }
            // Hang-up and error count as input so that the read can find the terminal closed. A
            // resize counts too: it ends the turn, and the next one draws again.
            const bool input_ready =
                any_queued || (ready > 0 && ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ||
                                             (fds[2].revents & POLLIN) != 0));
            // Drained before ready() is asked, so a request that finishes in between leaves its
            // wake for the next poll.
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) requests_.drain();
            const bool finished_ready = requests_.ready();
            const bool tick_ready = Clock::now() >= next_tick_;
            const std::array<std::pair<Source, bool>, 3> order{{{Source::input, input_ready},
                                                                {Source::finished, finished_ready},
                                                                {Source::tick, tick_ready}}};
            // With all three ready and rotation_ at 0, 1 and 2, the results are input, finished
            // and tick, so a held key cannot starve the other two.
            const std::size_t first = rotation_++ % order.size();
            for (std::size_t step = 0; step < order.size(); ++step) {
                const auto& [source, is_ready] = order[(first + step) % order.size()];
                if (is_ready) return source;
            }
        }
    }

    // Handles one key per call and keeps the rest in keys_. Keys that arrive with the closing read
    // are still used up; the first call after that ends the loop.
    bool input(term::TtyBackend& backend) {
        if (keys_.empty()) {
            if (closed_) return false;
            term::TtyBackend::Input read;
            try {
                read = backend.read(0ms);
            } catch (const std::system_error& error) {
                fail_system(error, "Terminal input failed: ");
            }
            keys_.insert(keys_.end(), read.keys.begin(), read.keys.end());
            closed_ = read.closed;
            // A read without a key, as after a resize, goes on unless the terminal has closed.
            if (keys_.empty()) return !closed_;
        }
        const term::Key key = keys_.front();
        keys_.pop_front();
        term::Size size;
        try {
            size = backend.size();
        } catch (const std::system_error& error) {
            fail_system(error);
        }
        // On a screen below 80 by 24, keys do not reach the app; q and Ctrl-C still quit.
        if (size.width >= 80 && size.height >= 24) {
            pending_ = app_.key(key);
        } else if ((key.code == term::KeyCode::Char && !key.ctrl && key.ch == U'q') ||
                   (key.code == term::KeyCode::Char && key.ctrl && key.ch == U'c')) {
            return false;
        }
        return true;
    }

    void finished() { pending_ = requests_.finish(app_, Clock::now()); }

    void tick() {
        const auto now = Clock::now();
        // A tick due at 0 ms but served at 350 ms gives 100, which is past, so the next is set to
        // 450. Missed ticks are not made up.
        next_tick_ += tick_period;
        // Behind by more than a period (a slow turn): the next tick is a period from now.
        if (next_tick_ <= now) next_tick_ = now + tick_period;
        const auto& location = app_.location;
        // The gap is counted from when a refresh was queued, not from when its result came.
        if (location.events && !app_.paused && !app_.inflight && in_list(app_) &&
            now - last_poll_ >= refresh_gap) {
            const bool follow = location.filter.empty() && location.parent &&
                                location.parent->kind == services::ResourceKind::LogStream;
            pending_ = state::Load{follow, true};
            last_poll_ = now;
        }
        // Reloads instances until fast_until passes or no row is changing. A load queued just
        // above has set last_poll_ to now, so this one cannot replace it in the same tick.
        if (location.service == services::Service::Ec2 && !app_.inflight && in_list(app_) &&
            app_.fast_until && now < *app_.fast_until && changing_state(app_) &&
            now - last_poll_ >= refresh_gap) {
            pending_ = state::Load{false};
            last_poll_ = now;
        }
    }

    state::App app_;
    clients::aws_http::AwsHttp client_;
    std::stop_token stop_;
    Requests requests_;
    std::deque<term::Key> keys_;
    std::optional<state::Command> pending_;
    Instant last_poll_;
    Instant next_tick_;
    std::size_t rotation_ = 0;
    bool closed_ = false;
};

}  // namespace

void require_terminal() {
    // Both are needed: keys and terminal modes go through stdin, the screen through stdout.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
        throw Failure(std::string(no_terminal));
    }
}

// The modes are read before enter can change them, and a failure here leaves the terminal
// untouched. The flag is set before the signals are armed, so a handler that runs has something to
// restore.
TerminalGuard::TerminalGuard(term::TtyBackend& backend) : backend_(backend) {
    if (::tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
        throw std::system_error(errno, std::generic_category(), "tcgetattr");
    }
    backend_.enter();
    guarded.store(true);
    arm_fatal_paths();
}

TerminalGuard::~TerminalGuard() {
    disarm_fatal_signals();
    // False when a fatal path has already restored the terminal, which is then not done twice.
    if (guarded.exchange(false)) {
        backend_.restore();
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

void run(state::App app, clients::aws_http::AwsHttp client, std::stop_token stop) {
    Loop loop(std::move(app), std::move(client), std::move(stop));
    loop.run();
}

}  // namespace quoravin::tui
