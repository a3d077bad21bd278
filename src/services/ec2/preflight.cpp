#include "services/ec2/preflight.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "clients/client_error.hpp"
#include "models/ec2/text.hpp"
#include "models/error.hpp"

namespace quoravin::services::ec2::preflight {

namespace {
// A limit past any deadline the host's clock can express stands for "no limit".
constexpr std::chrono::milliseconds longest_limit = std::chrono::hours(24 * 365 * 100);
}  // namespace

LxdPreflight::LxdPreflight(std::string lxc_binary, std::chrono::milliseconds timeout,
                           std::shared_ptr<clients::machines::Machines> machines)
    : lxc_binary_(std::move(lxc_binary)), timeout_(timeout), machines_(std::move(machines)) {}

void LxdPreflight::check() const {
    std::string detail;
    try {
        if (machines_ == nullptr) {
            detail = "no machine host";
        } else if (machines_->reachable(std::min(timeout_, longest_limit))) {
            return;
        } else {
            detail = "timed out after " + std::to_string(timeout_.count()) + " ms";
        }
    } catch (const clients::ClientError& error) {
        detail = error.what();
    }
    throw AwsError("InsufficientInstanceCapacity", message(detail), 500);
}

std::string LxdPreflight::message(std::string_view detail) const {
    return "quoravin cannot reach LXD (" +
           models::ec2::text::CappedText(detail, models::ec2::text::preflight_cap).str() +
           "). EC2 instances need the '" + lxc_binary_ +
           "' binary and a reachable LXD/Incus daemon.";
}

}  // namespace quoravin::services::ec2::preflight
