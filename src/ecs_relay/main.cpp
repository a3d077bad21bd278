// quoravin-ecs-relay: the first process of every ECS task, holding the task's network namespace
// and carrying its ports (ecs_relay/relay.hpp). It runs until SIGTERM, then exits 0 at once.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ecs_relay/relay.hpp"

int main(int argc, char** argv) {
    using namespace quoravin::ecs_relay;
    sigset_t stopping;
    ::sigemptyset(&stopping);
    ::sigaddset(&stopping, SIGTERM);
    ::sigaddset(&stopping, SIGINT);
    // Blocked in every thread; the main thread takes them. As process 1 of its container the
    // relay gets only signals it waits for.
    ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        Settings settings = settings_from(std::vector<std::string>(argv + 1, argv + argc));
        std::vector<int> listeners = listen_all(settings);
        for (std::size_t i = 0; i < settings.ports.size(); ++i) {
            std::thread(serve, listeners[i], settings.inside, settings.ports[i]).detach();
        }
        if (settings.out) std::thread(serve_out, listeners.back()).detach();
        int signal = 0;
        while (::sigwait(&stopping, &signal) != 0) {
        }
        std::_Exit(0);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quoravin-ecs-relay: %s\n", error.what());
        return 1;
    }
}
