#include "main/unbuilt_factories.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "models/utf8.hpp"
#include "services/ses/smtp.hpp"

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
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

// The SMTP accept loop; until SES captures mail, a stand-in session turns every client away.
class SmtpListener final : public ServiceListener {
  public:
    SmtpListener(clients::net::TcpListener listener, std::string region)
        : listener_(std::move(listener)), region_(std::move(region)) {}

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        return services::ses::smtp::serve_smtp(listener_, services::ses::smtp::unavailable_session,
                                               region_, stop);
    }

  private:
    clients::net::TcpListener listener_;
    std::string region_;
};

}  // namespace

BuiltService ses(Build& build) {
    // SES checks senders against verified identities only when asked to.
    [[maybe_unused]] auto verify_identities =
        ses_verify_identities(read_environment("QUORAVIN_SES_VERIFY_IDENTITIES"));
    auto region = mail_region(*build.foundation).name();
    BuiltService built{"ses", nullptr};
    // QUORAVIN_SMTP_LISTEN: unset, not UTF-8 or empty leaves SMTP off.
    auto listen = read_environment("QUORAVIN_SMTP_LISTEN");
    if (!listen.is_text() || listen.value().empty()) return built;
    built.listeners.push_back(
        [address = listen.value(),
         region = std::move(region)](const models::service::Serving&) {
            auto listener = [&] {
                try {
                    return clients::net::TcpListener::bind(address);
                } catch (const clients::net::BindError& error) {
                    throw Failure(std::string("Cannot bind SMTP listener: ") + error.what());
                }
            }();
            spdlog::info("quoravin SMTP listening on {}", listener.local_address());
            return std::make_unique<SmtpListener>(std::move(listener), region);
        });
    return built;
}

}  // namespace quoravin
