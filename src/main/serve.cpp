#include "main/serve.hpp"

#include <spdlog/spdlog.h>

namespace quoravin {

void serve_owned(const Config& config, const services::lifecycle::ShutdownHandle& shutdown) {
    // No listeners yet: the server holds its data directory until it is told to stop.
    spdlog::info("quoravin owns data directory {}; serving is not available yet", config.data_dir.string());
    shutdown->wait();
    spdlog::info("quoravin stopping");
}

}  // namespace quoravin
