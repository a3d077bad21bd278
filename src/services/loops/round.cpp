/*
 * Runs one piece of loop work and turns whatever it throws into log lines and a false return, so
 * that the calling loop can go on to its next round.
 */
#include "services/loops/round.hpp"

#include <spdlog/spdlog.h>

#include <exception>

#include "models/error.hpp"

namespace quoravin::services::loops {

namespace {

void report_failed(const RoundWarnings& warnings, const std::string& code) {
    if (warnings.with_code) {
        spdlog::warn("{} code={}", warnings.failed, code);
    } else {
        spdlog::warn("{}", warnings.failed);
    }
}

void report_lost(const RoundWarnings& warnings, const char* what) {
    if (warnings.lost) {
        spdlog::warn("{}", *warnings.lost);
    } else {
        // One lost round then gives two log lines, this warning and the error below.
        report_failed(warnings, "InternalFailure");
    }
    // A lost round is a fault: keep what it said, so that nothing is lost silently.
    spdlog::error("background round ended by an unexpected exception: {}", what);
}

}  // namespace

bool run_round(const RoundWarnings& warnings, const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const models::error::AwsError& error) {
        report_failed(warnings, error.code);
    } catch (const std::exception& error) {
        report_lost(warnings, error.what());
    } catch (...) {
        // A thrown value outside std::exception has no what() to pass on, so a fixed text stands
        // in.
        report_lost(warnings, "an exception of unknown type");
    }
    return false;
}

}  // namespace quoravin::services::loops
