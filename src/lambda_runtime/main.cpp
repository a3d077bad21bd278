// quoravin-lambda-runtime: the program inside a function container. It answers the Lambda
// runtime interface (one POST per invocation) and serves the Lambda Runtime API to the
// function's bootstrap, which it starts, times and restarts. As process 1 it reaps every child.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lambda_runtime/runtime.hpp"

extern char** environ;

namespace {

using namespace quoravin::lambda_runtime;

// Connections served at once on the invoke interface and on the Runtime API.
constexpr int most_connections = 64;
// An idle invoke connection is closed after this long.
constexpr int invoke_idle_seconds = 300;

void reap_children(Runtime& runtime) {
    while (true) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            return;
        }
        runtime.reaped(pid, status);
    }
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t handled;
    ::sigemptyset(&handled);
    ::sigaddset(&handled, SIGCHLD);
    ::sigaddset(&handled, SIGTERM);
    ::sigaddset(&handled, SIGINT);
    // Blocked in every thread; the main thread takes them with sigwaitinfo.
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> words(argv + 1, argv + argc);
    const char* listen = std::getenv("QUORAVIN_RUNTIME_LISTEN");
    std::string address = listen && *listen ? listen : "0.0.0.0:8080";
    try {
        Runtime runtime(settings_from(words, environ));
        int invoke_listener = listen_on(address);
        runtime.start();
        std::thread([&runtime] {
            serve(
                runtime.runtime_api_listener(), Limits{64 * 1024, max_response_bytes, 0},
                Handlers{
                    [&runtime](const Request& request) { return runtime.runtime_api(request); },
                    [&runtime](int status, const std::optional<Request>& head) {
                        return runtime.runtime_api_rejected(status, head);
                    },
                    [&runtime](int connection) { return runtime.runtime_api_screen(connection); }},
                most_connections);
        }).detach();
        std::thread([&runtime, invoke_listener] {
            serve(invoke_listener, Limits{64 * 1024, max_event_bytes, invoke_idle_seconds},
                  Handlers{[&runtime](const Request& request) { return runtime.invoke(request); },
                           [](int status, const std::optional<Request>&) {
                               std::string message = status == 413 ? "Request must be smaller than 6291456 bytes "
                                                                     "for the InvokeFunction operation"
                                                                   : "Malformed request";
                               std::string type = status == 413 ? "RequestTooLargeException" : "InvalidRequest";
                               return Reply{status,
                                            {{"Content-Type", "application/json"}},
                                            "{\"errorMessage\":\"" + message + "\",\"errorType\":\"" + type + "\"}"};
                           },
                           // Every request there carries the token instead.
                           {}},
                  most_connections);
        }).detach();

        while (true) {
            siginfo_t info{};
            int signal = ::sigwaitinfo(&handled, &info);
            if (signal == SIGCHLD) {
                reap_children(runtime);
            } else if (signal == SIGTERM || signal == SIGINT) {
                std::atomic<bool> stopped{false};
                std::thread stopper([&runtime, &stopped] {
                    runtime.stop(std::chrono::milliseconds(2000));
                    stopped = true;
                });
                // Keep reaping while the bootstrap winds down.
                timespec tick{0, 20'000'000};
                while (!stopped) {
                    ::sigtimedwait(&handled, &info, &tick);
                    reap_children(runtime);
                }
                stopper.join();
                std::_Exit(0);
            }
        }
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quoravin-lambda-runtime: %s\n", error.what());
        return 1;
    }
}
