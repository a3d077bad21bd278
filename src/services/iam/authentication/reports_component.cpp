/*
 * Runs the life cycle of the credential report, which is kept as one record in the account
 * settings. Generation stores a "STARTED" record and then launches the build, which replaces it
 * with a "COMPLETE" one holding the CSV; reading only hands out the latter. That record is all the
 * methods share, so its state decides whether a build is started, awaited or resumed.
 */
#include "services/iam/authentication/reports_component.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "models/date_time.hpp"
#include "services/background/background.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::directory {

using authentication::reports::CredentialReport;
namespace reports = authentication::reports;

namespace {

// Returns a copy of the record, so callers can go on using it after the catalog read has ended.
std::optional<nlohmann::json> stored_report(const catalog::IamCatalog& catalog) {
    return catalog.read([](const catalog::IamState& state) -> std::optional<nlohmann::json> {
        const auto* found = state.account_settings.find(reports::report_key);
        if (found == nullptr) return std::nullopt;
        return *found;
    });
}

// Whole seconds since `generated`, truncated toward zero; nothing when it does not parse.
std::optional<std::int64_t> age_of(const std::string& generated, clock::WallTime now) {
    const auto at = models::date_time::parse_rfc3339_timestamp(generated);
    if (!at) return std::nullopt;
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Nanoseconds are computed in 128 bits because the product for a far-off year would overflow
    // 64. An age of 14399.9 seconds becomes 14399 and so still counts as unexpired; a time in the
    // future gives a negative age or zero.
    const auto at_ns = static_cast<__int128>(at->seconds) * 1000000000 + at->nanos;
    return static_cast<std::int64_t>((static_cast<__int128>(now_ns) - at_ns) / 1000000000);
}

std::string now_text(const clock::Clock& clock) {
    return models::date_time::rfc3339(clock.now(), models::date_time::Zone::Numeric);
}

}  // namespace

CredentialReport Reports::generate_credential_report() {
    if (const auto stored = stored_report(state_.catalog())) {
        if (const auto report = reports::read_report(*stored)) {
            // A build already under way is reported whatever its age, without launching another.
            if (report->state == "STARTED") return *report;
            const auto age = age_of(report->generated, state_.clock()->now());
            // A record that is unreadable, or whose time does not parse, falls through and is
            // replaced.
            if (age && *age < reports::report_lifetime) return *report;
        }
    }
    CredentialReport started{"STARTED", now_text(*state_.clock()), ""};
    // Must come before the build starts: an inline build stores "COMPLETE" before it returns, and
    // storing "STARTED" afterwards would overwrite it. If this throws, no build is launched.
    state_.catalog().transact([&](catalog::IamState& state) {
        state.account_settings.put(std::string(reports::report_key), reports::to_json(started));
    });
    start_credential_report();
    return started;
}

CredentialReport Reports::credential_report() const {
    const auto stored = stored_report(state_.catalog());
    if (!stored) {
        throw AwsError("ReportNotPresent", "Credential report has not been generated", 410);
    }
    const auto report = reports::read_report(*stored);
    if (!report) throw AwsError("InternalFailure", "Credential report is corrupt", 500);
    if (report->state != "COMPLETE") {
        throw AwsError("ReportInProgress", "Credential report is still generating", 404);
    }
    const auto age = age_of(report->generated, state_.clock()->now());
    // Complements the test in generate_credential_report: at exactly 14400 seconds a report is
    // refused here and rebuilt there.
    if (age && *age >= reports::report_lifetime) {
        throw AwsError("ReportExpired", "Credential report expired; generate a new report", 410);
    }
    return *report;
}

// Needed because generate_credential_report keeps returning a "STARTED" record and would never
// relaunch an interrupted build itself.
void Reports::resume_credential_report() {
    const auto stored = stored_report(state_.catalog());
    if (!stored || !stored->is_object()) return;
    const auto state = stored->find("state");
    if (state != stored->end() && *state == "STARTED") start_credential_report();
}

void Reports::start_credential_report() {
    // The lock yields null when no shared pointer owns the directory; the build then runs inline.
    auto self = state_.weak_from_this().lock();
    if (state_.background() == nullptr || self == nullptr) {
        build_credential_report();
        return;
    }
    // The task holds a shared pointer, which keeps the directory alive until the build is done.
    state_.background()->submit_correlated(
        [self = std::move(self)] { self->reports().build_credential_report(); });
}

void Reports::build_credential_report() {
    // Pending activity is saved first so that the last-use columns include it. On an AwsError the
    // report is still built, from what is already stored.
    try {
        state_.activity().flush_activity();
    } catch (const AwsError& error) {
        spdlog::warn("Cannot persist IAM request activity code={}", error.code);
    }
    const bool root_configured = state_.root_access_key_id().has_value();
    const auto csv = state_.catalog().read([&](const catalog::IamState& state) {
        return reports::credential_csv(state, state_.account(), root_configured);
    });
    // The time is taken anew here, so the lifetime counts from completion. If the store fails with
    // an AwsError, the record stays "STARTED" for resume_credential_report to pick up.
    try {
        state_.catalog().transact([&](catalog::IamState& state) {
            state.account_settings.put(
                std::string(reports::report_key),
                reports::to_json(CredentialReport{"COMPLETE", now_text(*state_.clock()), csv}));
        });
    } catch (const AwsError& error) {
        spdlog::error("Cannot store the IAM credential report code={}", error.code);
    }
}

}  // namespace quoravin::services::iam::directory
