/*
 * Checks the order in which certificate sources are asked and the life of listeners from opening
 * to close. Fakes write each call into a vector owned by the test, so one comparison covers both
 * what happened and in what order. The certificate tests drive `take` and then `resolve`; the
 * listener tests drive opening, serving and closing, with real branches and a real shutdown
 * signal.
 */
#include "main/serving_hooks.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/failure.hpp"
#include "routes/tls/certificates.hpp"

namespace quoravin {
namespace {

using namespace std::chrono_literals;
using routes::tls::CertificateMaterial;
using routes::tls::CertificateReference;

// Names the certificate `arn` for each of its hosts, and records every name it is asked.
class NamingHosts final : public routes::tls::HostCertificates {
  public:
    // `asked` is held by reference and shared by several sources, so the calls to all of them land
    // in one sequence. It must outlive every source.
    NamingHosts(std::vector<std::string> hosts, std::string arn, std::vector<std::string>& asked)
        : hosts_(std::move(hosts)), arn_(std::move(arn)), asked_(asked) {}
    std::optional<CertificateReference> tls_certificate(std::string_view host) const override {
        // Recorded before the lookup, with the ARN as prefix, so a source that does not know the
        // host still leaves a trace, such as "arn:gateway alb.test".
        asked_.push_back(arn_ + " " + std::string(host));
        for (const auto& known : hosts_) {
            if (known == host) return CertificateReference{"us-east-1", arn_};
        }
        return std::nullopt;
    }

  private:
    std::vector<std::string> hosts_;
    std::string arn_;
    std::vector<std::string>& asked_;
};

// Records the certificates whose material it is asked for, and has none.
class RecordingMaterials final : public routes::tls::CertificateMaterials {
  public:
    explicit RecordingMaterials(std::vector<std::string>& asked) : asked_(asked) {}
    CertificateMaterial tls_material(const std::string&, const std::string& arn) const override {
        asked_.push_back("material " + arn);
        // Having no material is reported by throwing. The tests expect `resolve` to turn this into
        // a null result, so no real key or certificate is needed to see which ARN was asked for.
        throw std::runtime_error("not issued");
    }

  private:
    std::vector<std::string>& asked_;
};

// A service with no endpoint that offers only a host source, which is all `take` needs here.
BuiltService naming(std::string name, std::vector<std::string> hosts, std::string arn,
                    std::vector<std::string>& asked) {
    BuiltService built{std::move(name), nullptr};
    built.host_certificates =
        std::make_shared<const NamingHosts>(std::move(hosts), std::move(arn), asked);
    return built;
}

TEST(ServingHooks, AskTheHostSourcesInTheOrderTakenThenTheOneMaterialSource) {
    std::vector<std::string> asked;
    ServingHooks hooks;
    auto gateway = naming("apigateway", {"both.test"}, "arn:gateway", asked);
    auto balancers = naming("elbv2", {"both.test", "alb.test"}, "arn:balancer", asked);
    BuiltService store{"acm", nullptr};
    store.certificate_materials = std::make_shared<const RecordingMaterials>(asked);
    hooks.take(gateway);
    // Taken between the two host sources on purpose: the material source must still be asked last,
    // whatever its place among the services.
    hooks.take(store);
    hooks.take(balancers);
    const auto certificates = hooks.certificates();

    // Each row is a server name and the exact calls it causes. Both sources know "both.test", but
    // the gateway was taken first, so the balancer is not asked. "alb.test" passes the gateway and
    // stops at the balancer. Nobody names "other.test", so no material is requested.
    const struct {
        std::string name;
        std::vector<std::string> asked;
    } cases[] = {
        {"both.test", {"arn:gateway both.test", "material arn:gateway"}},
        {"alb.test", {"arn:gateway alb.test", "arn:balancer alb.test", "material arn:balancer"}},
        {"other.test", {"arn:gateway other.test", "arn:balancer other.test"}},
    };
    for (const auto& c : cases) {
        // The record is emptied for each row, since `resolve` appends to the same vector every
        // time.
        asked.clear();
        // Null in all three rows, either because the material source throws or because no source
        // names the host; the recorded calls tell the cases apart.
        EXPECT_EQ(certificates->resolve(c.name), nullptr);
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(ServingHooks, WithoutMaterialNoSourceIsAskedAndASecondMaterialSourceStopsTheStart) {
    std::vector<std::string> asked;
    ServingHooks hooks;
    auto balancers = naming("elbv2", {"alb.test"}, "arn:balancer", asked);
    hooks.take(balancers);
    EXPECT_EQ(hooks.certificates()->resolve("alb.test"), nullptr);
    // Without a material source no certificate can result, so even a host source that knows the
    // name is left alone.
    EXPECT_TRUE(asked.empty());

    BuiltService first{"acm", nullptr};
    first.certificate_materials = std::make_shared<const RecordingMaterials>(asked);
    BuiltService second{"acm-standin", nullptr};
    second.certificate_materials = std::make_shared<const RecordingMaterials>(asked);
    // The first material source is accepted although a service without one came earlier; only a
    // second one is refused, and the message names both services in the order taken.
    hooks.take(first);
    try {
        hooks.take(second);
        FAIL() << "two material sources were taken";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "certificate material given by both acm and acm-standin");
    }
}

// A listener that records its life in `log`: it ends with `failure` at once, or else when it is
// stopped.
class FakeListener final : public ServiceListener {
  public:
    FakeListener(std::string name, std::optional<std::string> failure,
                 std::vector<std::string>& log)
        : name_(std::move(name)), failure_(std::move(failure)), log_(log) {}
    // Logged from the destructor, so the log shows when the listener is really destroyed rather
    // than when its serving ended.
    ~FakeListener() override { log_.push_back("closed " + name_); }

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        // A returned text is the failure that ends the serving; `nullopt` is an orderly end after
        // a stop.
        if (failure_) return failure_;
        pollfd stopped{stop.fd(), POLLIN, 0};
        // Waits without a timeout until the stop descriptor is readable. An interrupted poll
        // returns -1 and is simply tried again.
        while (::poll(&stopped, 1, -1) != 1) {
        }
        return std::nullopt;
    }

  private:
    std::string name_;
    std::optional<std::string> failure_;
    std::vector<std::string>& log_;
};

// The factory copies the name and failure but refers to `log`, which must outlive both the factory
// and the listeners it makes. Nothing is logged until the factory is called.
OpenListener opening(std::string name, std::optional<std::string> failure,
                     std::vector<std::string>& log) {
    return [name, failure, &log](const models::service::Serving& serving) {
        // Writing `max_connections` into the log proves that the serving settings reach the
        // factory: {64, 3s} gives "opened dns for 64".
        log.push_back("opened " + name + " for " + std::to_string(serving.max_connections));
        return std::make_unique<FakeListener>(name, failure, log);
    };
}

TEST(OpenedListeners, AFailingListenerEndsTheServingWithItsTextAndTheOthersStopAtTheClose) {
    std::vector<std::string> log;
    ServingHooks hooks;
    BuiltService dns{"route53", nullptr};
    dns.listeners = {opening("dns", std::nullopt, log)};
    BuiltService smtp{"ses", nullptr};
    // The second factory of this service opens nothing and returns null; it must leave no entry in
    // the log and get no branch.
    smtp.listeners = {opening("smtp", "accept failed", log), [](const models::service::Serving&) {
                          return std::unique_ptr<ServiceListener>();
                      }};
    hooks.take(dns);
    hooks.take(smtp);
    // `take` empties the service's own list, so the same factories cannot be taken twice from it.
    EXPECT_TRUE(smtp.listeners.empty());

    auto shutdown = std::make_shared<services::lifecycle::ShutdownSignal>();
    Outcome outcome;
    OpenedListeners listeners(hooks.listeners(), {64, 3s});
    listeners.serve(outcome, shutdown);
    // The failing branch asks for the shutdown, which ends the serving loop's wait.
    ASSERT_TRUE(shutdown->wait_for(30s));
    // Read after the shutdown was asked for, while the dns listener is still waiting for its stop.
    EXPECT_EQ(outcome.failure(), "accept failed");
    listeners.close();
    // The repeated close must add nothing to the log: each "closed" entry appears once, in the
    // order opened.
    listeners.close();
    EXPECT_EQ(log, (std::vector<std::string>{"opened dns for 64", "opened smtp for 64",
                                             "closed dns", "closed smtp"}));
}

// The second of three factories throws. The first listener must be closed again and the third
// factory not called, which is why the log holds no entry for "never".
TEST(OpenedListeners, AListenerThatCannotOpenStopsTheStartAndClosesThoseOpenedBefore) {
    std::vector<std::string> log;
    const std::vector<OpenListener> open = {
        opening("smtp", std::nullopt, log),
        [](const models::service::Serving&) -> std::unique_ptr<ServiceListener> {
            throw Failure("cannot bind DNS 127.0.0.1:53: Address already in use");
        },
        opening("never", std::nullopt, log),
    };
    try {
        OpenedListeners listeners(open, {64, 3s});
        FAIL() << "every listener opened";
    } catch (const Failure& failure) {
        // The factory's own message must come through unchanged.
        EXPECT_STREQ(failure.what(), "cannot bind DNS 127.0.0.1:53: Address already in use");
    }
    // Compared after the constructor has thrown, when the partly built object is already gone.
    EXPECT_EQ(log, (std::vector<std::string>{"opened smtp for 64", "closed smtp"}));
}

}  // namespace
}  // namespace quoravin
