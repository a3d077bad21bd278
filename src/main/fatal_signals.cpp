#include "main/fatal_signals.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "models/hex.hpp"
#include "models/signal_stack.hpp"

namespace quoravin {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int max_frames = 64;

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGKILL:
            return "SIGKILL";
        default:
            return "unknown";
    }
}

char* append(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* append_hex(char* out, unsigned long value) {
    out = append(out, "0x");
    char digits[2 * sizeof value];
    int count = 0;
    do {
        digits[count++] = models::hex::digit(static_cast<unsigned>(value % 16));
        value /= 16;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

void write_all(const char* data, size_t size) {
    while (size > 0) {
        auto wrote = ::write(STDERR_FILENO, data, size);
        if (wrote <= 0) return;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
}

// Only async-signal-safe calls: write(2), and backtrace(), whose library was loaded at install.
extern "C" void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    char line[256];
    char* end = append(line, "quoravin: fatal signal ");
    end += describe_signal(signal_number, end);
    // A signal sent by a process (kill, raise, abort) names its sender; one the fault raised
    // names the address that faulted.
    if (info != nullptr && info->si_code <= 0) {
        end = append(end, " sent by pid ");
        end = append_decimal(end, info->si_pid);
    } else if (info != nullptr && signal_number != SIGABRT) {
        end = append(end, " at address ");
        end = append_hex(end, reinterpret_cast<unsigned long>(info->si_addr));
    }
    end = append(end, "; backtrace:\n");
    write_all(line, static_cast<size_t>(end - line));
    void* frames[max_frames];
    int count = ::backtrace(frames, max_frames);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // SA_RESETHAND restored the default action on entry; the signal is blocked in here, so the
    // re-raised one ends the process as soon as the handler returns (a fault would also recur).
    ::raise(signal_number);
}

void on_terminate() {
    std::string_view what = "no exception";
    std::string_view type;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
            what = "an exception not derived from std::exception";
        }
        if (const auto* thrown = abi::__cxa_current_exception_type()) type = thrown->name();
    }
    char head[] = "quoravin: terminate called: ";
    write_all(head, sizeof head - 1);
    write_all(what.data(), what.size());
    if (!type.empty()) {
        write_all(" (", 2);
        write_all(type.data(), type.size());
        write_all(")", 1);
    }
    write_all("\n", 1);
    std::abort();
}

void install() {
    // backtrace() loads libgcc's unwinder on its first call: done here, never in a handler.
    void* frames[1];
    static_cast<void>(::backtrace(frames, 1));

    // The installing thread's own; every other thread that serves takes one as it starts.
    models::ensure_signal_stack();

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : fatal_signals) ::sigaction(signal_number, &action, nullptr);
    std::set_terminate(on_terminate);
}

}  // namespace

char* append_decimal(char* out, long long value) {
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    if (value < 0) *out++ = '-';
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

int describe_signal(int signal_number, char* out) {
    char* end = append_decimal(out, signal_number);
    end = append(end, " (");
    end = append(end, signal_name(signal_number));
    end = append(end, ")");
    return static_cast<int>(end - out);
}

void install_fatal_reports() {
    static std::once_flag once;
    std::call_once(once, install);
}

}  // namespace quoravin
