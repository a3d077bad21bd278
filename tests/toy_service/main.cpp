// quoravin_toy: the server as the serve mode runs it, with the toy service registered beside
// the shipped ones by one line. Configured like quoravin (QUORAVIN_CONFIG …); stops on SIGTERM.
#include <cstdio>
#include <exception>

#include "main/config_step.hpp"
#include "main/logging.hpp"
#include "main/serve.hpp"
#include "main/shutdown_notifications.hpp"
#include "main/toy_factory.hpp"
#include "models/error.hpp"
#include "routes/toy/descriptor.hpp"

int main() {
    using namespace quoravin;
    try {
        ignore_broken_pipes();
        install_stdout_logging();
        auto shutdown = shutdown_notifications();
        auto config = load_config();
        ServeOptions options;
        options.services = {{routes::toy::name, routes::toy::descriptor, toy}};
        serve_owned(config, shutdown, options);
        return 0;
    } catch (const AwsError& error) {
        std::fprintf(stderr, "quoravin: %s\n", error.to_string().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quoravin: %s\n", error.what());
    }
    return 1;
}
