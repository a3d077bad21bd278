#include "main/ses_factory.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "models/config/refusal.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "models/utf8.hpp"
#include "routes/ses/descriptor.hpp"
#include "routes/ses/requests.hpp"
#include "routes/ses/ses_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/topic_publication.hpp"
#include "services/logs/logs.hpp"
#include "services/loops/round.hpp"
#include "services/route53/zones.hpp"
#include "services/ses/mailbox.hpp"
#include "services/ses/ses.hpp"
#include "services/ses/smtp.hpp"
#include "services/ses/smtp_session.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

namespace {

// The region every SMTP session delivers into: QUORAVIN_SMTP_REGION, else the first configured
// region. Resolved whether or not SMTP is on, so that a wrong setting stops the start.
models::region::Region mail_region(const Foundation& foundation) {
    const auto& regions = foundation.regions.regions();
    if (regions.empty()) throw Failure("At least one region must be configured");
    const char* named = std::getenv("QUORAVIN_SMTP_REGION");
    std::string name = named != nullptr && models::utf8::valid(named) ? std::string(named)
                                                                      : regions.front().name();
    try {
        return foundation.regions.resolve(name);
    } catch (const AwsError&) {
        throw Failure(models::config::refusal(
            "QUORAVIN_SMTP_REGION",
            "one of the regions served (" + foundation.regions.listing() + ")"));
    }
}

const services::loops::RoundWarnings retirement_warnings{"Mail retirement failed", true,
                                                         std::nullopt};

// SesEvents: a sending event goes to its SNS topic through the topic service's own Publish and,
// once SNS took it, into CloudWatch Logs ("/aws/ses/events", stream "mail") dated now.
class SesEvents final : public services::ses::SesEventSink {
  public:
    SesEvents(std::shared_ptr<services::invocation::TopicPublication> topics,
              std::shared_ptr<services::logs::CloudWatchLogs> logs,
              services::clock::ClockHandle clock)
        : topics_(std::move(topics)), logs_(std::move(logs)), clock_(std::move(clock)) {}

    void publish(const std::string& region, const std::string& topic_arn,
                 const std::string& message) override {
        topics_->publish(region, topic_arn, message);
        if (logs_) {
            logs_->capture(region, "/aws/ses/events", "mail",
                           services::clock::millis(clock_->now()), message);
        }
    }

  private:
    std::shared_ptr<services::invocation::TopicPublication> topics_;
    std::shared_ptr<services::logs::CloudWatchLogs> logs_;
    services::clock::ClockHandle clock_;
};

// The SMTP accept loop, each session submitting its messages to SES as SendRawEmail.
class SmtpListener final : public ServiceListener {
  public:
    SmtpListener(clients::net::TcpListener listener, std::string region,
                 std::shared_ptr<services::ses::Ses> ses, services::ses::smtp::Limits limits)
        : listener_(std::move(listener)),
          region_(std::move(region)),
          ses_(std::move(ses)),
          limits_(limits) {}

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        auto submit = [ses = ses_](const std::string& region, const nlohmann::json& input) {
            return ses
                ->execute(region, "SendRawEmail", routes::ses::request_of("SendRawEmail", input))
                .at("MessageId")
                .get<std::string>();
        };
        return services::ses::smtp::serve_smtp(
            listener_, services::ses::smtp::capture_session(std::move(submit)), region_, stop,
            limits_);
    }
    std::string announcement() const override {
        return "SMTP on " + listener_.local_address() + " (mail captured into SES, " + region_ + ")";
    }

  private:
    clients::net::TcpListener listener_;
    std::string region_;
    std::shared_ptr<services::ses::Ses> ses_;
    services::ses::smtp::Limits limits_;
};

}  // namespace

BuiltService ses(Build& build) {
    // SES checks senders against verified identities only when asked to.
    auto verify_identities =
        ses_verify_identities(read_environment("QUORAVIN_SES_VERIFY_IDENTITIES"));
    const auto& foundation = *build.foundation;
    auto region = mail_region(foundation).name();
    const std::string catalog(routes::ses::name);
    auto [store, log] = build.catalogs.logged(catalog);
    auto ses =
        std::make_shared<services::ses::Ses>(build.catalogs.account(), foundation.ids,
                                             foundation.clock, build.catalogs.name_space(catalog));
    ses->with_verification(verify_identities);
    if (auto zones = build.shared.find<services::route53::zones::HostedZones>()) {
        ses->with_zones(zones);
    }
    if (auto sns = build.shared.find<services::sns::Sns>()) {
        ses->with_event_sink(std::make_shared<SesEvents>(
            std::move(sns), build.shared.find<services::logs::CloudWatchLogs>(), foundation.clock));
    }
    // Captured mail goes to data_dir/mail, within its own bound; the files of kept messages
    // are written again once the state has loaded.
    const auto mailbox_bound =
        positive_setting(read_environment("QUORAVIN_SES_MAILBOX_BYTES"),
                         "QUORAVIN_SES_MAILBOX_BYTES", services::ses::Mailbox::default_bound);
    try {
        ses->with_mailbox(services::ses::Mailbox::open(
            std::filesystem::absolute(foundation.config.data_dir) / "mail", foundation.ids,
            mailbox_bound));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Its state loads once the server answers; calls wait for it meanwhile.
    start_logged(foundation, *ses, std::move(store), std::move(log));
    build.shared.keep(ses);
    auto endpoint = std::make_shared<routes::ses::SesEndpoint>(ses);
    // Mail events publish with SES's authority: whoever points them at a topic must be allowed
    // to publish to it, or the topic must let SES.
    endpoint->with_caller_access(
        routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                             foundation.config.iam.enforcement));
    BuiltService built{catalog, std::move(endpoint)};
    // Every 5 s in every configured region, from the start: messages older than a day leave
    // the state, then the events that wait are published.
    built.start = [foundation = build.foundation,
                   ses = std::weak_ptr(ses)](const models::service::Serving&) {
        schedule_mail_events(
            *foundation, foundation->regions.regions(), [ses](const Region& region) {
                const auto alive = ses.lock();
                if (!alive) return;
                services::loops::run_round(retirement_warnings,
                                           [&] { alive->retire_messages(region.name()); });
                alive->retry_events(region.name());
            });
    };
    // QUORAVIN_SMTP_LISTEN: unset, not UTF-8 or empty leaves SMTP off.
    auto listen = read_environment("QUORAVIN_SMTP_LISTEN");
    if (!listen.is_text() || listen.value().empty()) return built;
    // A session idle on its client this long gives its slot to a new one when all are taken.
    services::ses::smtp::Limits limits;
    limits.idle_limit = std::chrono::milliseconds(positive_setting(
        read_environment("QUORAVIN_SMTP_IDLE_TIMEOUT_MS"), "QUORAVIN_SMTP_IDLE_TIMEOUT_MS",
        services::ses::smtp::default_idle_limit.count()));
    built.listeners.push_back([address = listen.value(), region = std::move(region), ses,
                               limits](const models::service::Serving&) {
        auto listener = [&] {
            try {
                return clients::net::TcpListener::bind(address);
            } catch (const clients::net::BindError& error) {
                throw Failure(
                    models::config::bind_refusal("QUORAVIN_SMTP_LISTEN", address, error.what()));
            }
        }();
        spdlog::info(
            "quoravin SMTP listening on {} (unauthenticated mail capture: bind it to loopback)",
            listener.local_address());
        return std::make_unique<SmtpListener>(std::move(listener), region, ses, limits);
    });
    return built;
}

}  // namespace quoravin
