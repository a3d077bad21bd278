#include "main/iam_factory.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "main/target_policies.hpp"
#include "models/failure.hpp"
#include "models/iam/arns.hpp"
#include "models/utf8.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/iam/iam.hpp"
#include "routes/s3/chunks.hpp"
#include "services/iam/authentication/activity_component.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/service_linked/component.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/iam/standalone/records.hpp"

namespace quoravin {

namespace {

// Labels of 1 to 63 letters, digits and inner hyphens, joined by dots, 253 bytes at most.
bool dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        const auto label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Two environment values that go together: none when neither is set; both when both are set,
// valid UTF-8 and non-empty; otherwise Failure "{first} and {second} must be set together, each to
// a non-empty UTF-8 text", which names the variables and neither value.
std::optional<std::pair<std::string, std::string>> paired_environment(const char* first_name,
                                                                      const char* second_name) {
    const char* first = std::getenv(first_name);
    const char* second = std::getenv(second_name);
    if (first == nullptr && second == nullptr) return std::nullopt;
    const auto usable = [](const char* value) {
        return value != nullptr && *value != '\0' && models::utf8::valid(value);
    };
    if (!usable(first) || !usable(second)) {
        throw Failure(fmt::format("{} and {} must be set together, each to a non-empty UTF-8 text",
                                  first_name, second_name));
    }
    return std::pair<std::string, std::string>{first, second};
}

}  // namespace

std::optional<services::iam::authentication::RootCredentials> root_credentials_from_environment() {
    auto values = paired_environment("QUORAVIN_IAM_ROOT_ACCESS_KEY_ID",
                                     "QUORAVIN_IAM_ROOT_SECRET_ACCESS_KEY");
    if (!values) return std::nullopt;
    return services::iam::authentication::RootCredentials{std::move(values->first),
                                                          std::move(values->second)};
}

std::optional<RootMfaBootstrap> root_mfa_from_environment() {
    auto values =
        paired_environment("QUORAVIN_IAM_ROOT_MFA_SERIAL", "QUORAVIN_IAM_ROOT_MFA_BASE32_SEED");
    if (!values) return std::nullopt;
    return RootMfaBootstrap{std::move(values->first), std::move(values->second)};
}

BuiltService iam(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    auto [store, log] = catalogs.logged("iam");
    const auto& config = foundation.config.iam;
    if (const auto& domain = config.outbound_issuer_domain) {
        if (!dns_name(*domain)) {
            throw Failure("iam.outbound_issuer_domain: `" + *domain + "` is not a DNS name");
        }
    }
    for (const auto& [arn, document] : config.delegation_templates) {
        try {
            services::iam::standalone::validate_arn(arn, "delegation-template/");
        } catch (const AwsError&) {
            throw Failure("iam.delegation_templates: `" + arn +
                          "` is not a delegation template ARN");
        }
    }
    auto mfa = root_mfa_from_environment();
    if (mfa) {
        // The refusal names the variables and what they take, never their values.
        try {
            services::iam::directory::Mfa::check_root_enrollment(mfa->serial, mfa->seed,
                                                           foundation.account.as_str());
        } catch (const AwsError& error) {
            throw Failure(fmt::format(
                "QUORAVIN_IAM_ROOT_MFA_SERIAL must be the ARN of an MFA device of the account "
                "({}mfa/NAME) and QUORAVIN_IAM_ROOT_MFA_BASE32_SEED a base32 seed of 20 to 128 "
                "bytes ({})",
                models::iam::iam_arn(foundation.account.as_str(), ""), error.message));
        }
    }
    // What needs the stored state runs on the loading thread before anyone else sees it; what it
    // refuses stops the server as a refused start would.
    auto loaded = [templates = config.delegation_templates,
                   mfa = std::move(mfa)](services::iam::directory::Iam& loading) {
        loading.standalone().install_delegation_templates(templates);
        loading.service_linked().resume_service_linked_deletions();
        loading.reports().resume_credential_report();
        loading.reports().resume_activity_jobs();
        if (mfa) loading.mfa().configure_root_mfa(mfa->serial, mfa->seed);
    };
    auto directory = std::make_shared<services::iam::directory::Iam>(
        foundation.account.as_str(), foundation.ids, foundation.clock);
    directory->with_credential_protection(catalogs.protector(),
                                          std::make_shared<services::iam::credentials::OsSecrets>());
    directory->with_background(foundation.background);
    if (const auto& domain = config.outbound_issuer_domain) {
        directory->standalone().with_outbound_issuer_domain(*domain);
    }
    if (auto root = root_credentials_from_environment()) {
        directory->with_root_credentials(std::move(*root));
    }
    // Authentication verifies buffered aws-chunked bodies with the S3 front's decoder.
    directory->set_chunk_reading(std::make_shared<routes::s3::chunks::ChunkDecoding>());
    // The stored users, roles and policies load once the server answers; IAM calls, and the
    // authentication of every signed request, wait for them meanwhile.
    start_logged(foundation, *directory, std::move(store), std::move(log), std::move(loaded));
    schedule_iam_activity(foundation, [directory = std::weak_ptr(directory)] {
        if (const auto alive = directory.lock()) alive->activity().flush_activity();
    });
    // Every acting decision joins its target's own policy, which the target's owner hands once
    // it is built.
    auto owners = std::make_shared<TargetOwners>();
    directory->with_target_policies(owners);
    build.shared.keep(std::move(owners));
    build.shared.keep(directory);
    return {std::string(routes::iam::name), std::make_shared<routes::iam::IamEndpoint>(directory),
            {},
            // No request changes IAM any more: its catalog document takes in what the log
            // holds.
            [directory](models::service::Stopping stage, const auto&) {
                if (stage != models::service::Stopping::drained) return;
                try {
                    directory->stop();
                } catch (const std::exception& error) {
                    spdlog::error("IAM checkpoint failed: {}", error.what());
                }
            }};
}

}  // namespace quoravin
