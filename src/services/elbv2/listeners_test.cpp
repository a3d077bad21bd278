/*
 * Exercises HTTPS listeners against a recording certificate source, checking after each operation
 * that the listeners stored and the users attached to certificates still agree, above all when a
 * certificate call fails. A gated source then holds one attachment open to show what other callers
 * see and what they wait for while the state lock is released. The last test runs creations,
 * deletions and listings from many threads and compares both sides once they have finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_support/elbv2_world.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::elbv2 {
namespace {
namespace listeners_cases {

using test_support::RecordingCertificates;
using namespace test_support::elbv2_refusals;

// Raised by the certificate source, not by the listeners component, which lets it through
// unchanged after undoing its reservation.
const Refusal missing_certificate{"ResourceNotFoundException",
                                  "Certificate does not exist in this region", 400};
const auto one = RecordingCertificates::arn("one");
const auto two = RecordingCertificates::arn("two");

class Elbv2Https : public ::testing::Test {
  protected:
    // TLS comes first because `https` creates listeners on the world's TLS port, which is refused
    // without a certificate source.
    void SetUp() override {
        world.with_tls();
        web = world.balancer();
        api = world.group();
    }
    Elbv2& elbv2() { return *world.elbv2; }
    // An empty balancer ARN stands for `web`. Every listener made here forwards to the one group
    // `api`.
    Listener https(const std::string& certificate, const std::string& balancer_arn = {}) {
        return elbv2().listeners().create_https(world.east,
                                                balancer_arn.empty() ? web.arn : balancer_arn,
                                                api.arn, world.tls_port, certificate);
    }
    // A certificate absent from the map reads as an empty set, so a test need not tell "no longer
    // used" from "no entry".
    std::set<std::string> users(const std::string& certificate) {
        const auto all = world.certificates->users();
        const auto found = all.find(certificate);
        return found == all.end() ? std::set<std::string>{} : found->second;
    }

    test_support::Elbv2World world;
    LoadBalancer web;
    TargetGroup api;
};

TEST_F(Elbv2Https, AListenerIsStoredOnlyOnceItsCertificateIsAttached) {
    // The HTTP port is refused before any state is read or any certificate call made.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listeners().create_https(world.east, web.arn, api.arn, world.http_port,
                                                   one);
              }),
              invalid("HTTPS port must equal the configured local TLS listener port"));
    // Here the listener is already reserved when the attachment throws. The empty list shows that
    // it was not stored, and the creation after it succeeds on the same port, which a leftover
    // reservation would refuse as a duplicate.
    EXPECT_EQ(refusal_of([&] { https(RecordingCertificates::arn("unknown")); }),
              missing_certificate);
    EXPECT_TRUE(elbv2().listeners().list(world.east, {}, std::nullopt).empty());
    const auto listener = https(one);
    EXPECT_TRUE(listener.https());
    EXPECT_EQ(listener.certificate_arn, one);
    EXPECT_EQ(users(one), std::set{listener.arn});
    // The taken port is found before the source is called, so `two` gains no user from this
    // attempt.
    EXPECT_EQ(refusal_of([&] { https(two); }),
              (Refusal{"DuplicateListener", "Resource not found", 400}));
    // HTTP and HTTPS side by side on one balancer.
    world.listener(web.arn, api.arn);
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, web.arn).size(), 2u);
    // One entry per listener, not per balancer: `web` appears twice because both its listeners
    // forward to the group.
    EXPECT_EQ(elbv2().target_groups().balancers_of(world.east, api.arn),
              (std::vector{web.arn, web.arn}));
    elbv2().listeners().remove(world.east, listener.arn);
    EXPECT_TRUE(users(one).empty());
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, web.arn).size(), 1u);
}

TEST_F(Elbv2Https, ReplacingTheCertificateAttachesTheNewBeforeDetachingTheOld) {
    const auto listener = https(one);
    const auto http = world.listener(web.arn, api.arn);
    // Counted before the replacement by the same certificate, which must return early without
    // touching the source.
    const auto calls = world.certificates->calls().size();
    EXPECT_EQ(elbv2().listeners().replace_certificate(world.east, listener.arn, one), listener);
    EXPECT_EQ(world.certificates->calls().size(), calls) << "same certificate: no call";
    EXPECT_EQ(
        refusal_of([&] { elbv2().listeners().replace_certificate(world.east, http.arn, two); }),
        invalid("Certificate replacement requires an HTTPS listener"));
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listeners().replace_certificate(world.east, listener.arn + "x", two);
              }),
              (Refusal{"ListenerNotFound", "Resource not found", 400}));
    // The new certificate is attached first, so a failure there leaves the old one attached and
    // the stored listener as it was.
    EXPECT_EQ(refusal_of([&] {
                  elbv2().listeners().replace_certificate(world.east, listener.arn,
                                                          RecordingCertificates::arn("unknown"));
              }),
              missing_certificate);
    EXPECT_EQ(elbv2().listeners().list(world.east, {listener.arn}, std::nullopt)[0].certificate_arn,
              one);

    // Now the attachment of `two` succeeds and the detachment of `one` throws. The replacement
    // must detach `two` again, keep `one` in the record and report the original error, not the
    // outcome of the undoing.
    world.certificates->fail_detach(one);
    EXPECT_EQ(
        refusal_of([&] { elbv2().listeners().replace_certificate(world.east, listener.arn, two); }),
        (Refusal{"InternalFailure", "certificate catalog not saved", 500}));
    EXPECT_TRUE(users(two).empty()) << "the new certificate was detached again";
    EXPECT_EQ(users(one), std::set{listener.arn});
    EXPECT_EQ(elbv2().listeners().list(world.east, {listener.arn}, std::nullopt)[0].certificate_arn,
              one);
}

TEST_F(Elbv2Https, ReplacedCertificateMovesItsUser) {
    const auto listener = https(one);
    const auto replaced = elbv2().listeners().replace_certificate(world.east, listener.arn, two);
    EXPECT_EQ(replaced.certificate_arn, two);
    EXPECT_TRUE(users(one).empty());
    EXPECT_EQ(users(two), std::set{listener.arn});
    // The listener returned must equal the stored one, so the new certificate was committed and
    // not just reported.
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, web.arn), std::vector{replaced});
}

TEST_F(Elbv2Https, AFailedDetachKeepsTheBalancerAndReattachesWhatWasDetached) {
    const auto spare = world.balancer("spare");
    const auto first = https(one);
    const auto second = https(two, spare.arn);
    // A balancer has one HTTPS listener at most (one TLS port): the deletion detaches one.
    world.certificates->fail_detach(two);
    // The balancer is erased only after its detachments succeed, so this failure leaves it and its
    // listener in place.
    EXPECT_EQ(refusal_of([&] { elbv2().balancers().remove(world.east, spare.arn); }).code,
              "InternalFailure");
    EXPECT_EQ(elbv2().listeners().list(world.east, {}, spare.arn), std::vector{second});
    // The same failure through the listener's own deletion. That it is reached at all shows the
    // failed balancer deletion cleared its busy mark; otherwise this call would wait for ever.
    EXPECT_EQ(refusal_of([&] { elbv2().listeners().remove(world.east, second.arn); }).code,
              "InternalFailure");
    EXPECT_EQ(users(two), std::set{second.arn});
    EXPECT_EQ(users(one), std::set{first.arn});
    // A failure on `spare` does not hold up another balancer: `web` goes, and its certificate is
    // detached with it.
    elbv2().balancers().remove(world.east, web.arn);
    EXPECT_TRUE(users(one).empty());
    EXPECT_EQ(elbv2().balancers().list(world.east, {}, {}), std::vector{spare});
}

// Blocks every attach until opened; tells when an attach has begun.
class GatedCertificates final : public invocation::CertificateSource {
  public:
    void attach(const Region&, std::string_view, std::string_view) override {
        // A promise can be fulfilled once, so a second attach on the same object would throw; the
        // test using it makes a single one.
        entered.set_value();
        gate.wait();
    }
    void detach(const Region&, std::string_view, std::string_view) override {}
    models::acm::CertificateMaterial tls_material(const Region&, std::string_view) const override {
        return {};
    }
    std::promise<void> entered;
    // Must be given a valid future before the first attach, since waiting on an empty one is
    // undefined.
    std::shared_future<void> gate;
};

TEST_F(Elbv2Https, AListenerBeingAttachedHoldsItsPortAndGroupButIsNotListed) {
    auto source = std::make_shared<GatedCertificates>();
    std::promise<void> open;
    source->gate = open.get_future().share();
    // Replaces the recording source before the creation starts, because a creation picks up its
    // source on entry.
    elbv2().with_tls(world.tls_port, source);
    auto entered = source->entered.get_future();
    // The launch policy forces a separate thread: a deferred call would not start, and the wait
    // for `entered` below would hang.
    auto created = std::async(std::launch::async, [&] { return https(one); });
    entered.wait();
    // The state lock is free while the source works.
    EXPECT_TRUE(elbv2().listeners().list(world.east, {}, std::nullopt).empty());
    // The reservation alone counts as use of the group, though the listener is not listed yet.
    // Without that, the group could vanish before the listener is committed.
    EXPECT_EQ(refusal_of([&] { elbv2().target_groups().remove(world.east, api.arn); }),
              (Refusal{"ResourceInUse",
                       "Target group '" + api.arn +
                           "' is currently in use by a listener, a rule or a service",
                       400}));
    auto deleted =
        std::async(std::launch::async, [&] { elbv2().balancers().remove(world.east, web.arn); });
    // A deletion that ignored the busy balancer would normally finish well within 50 ms. The
    // timeout shows it is still waiting for the attachment to end.
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the deletion waits for the attachment";
    // Lets the attachment return: the creation commits the listener and clears the busy mark,
    // which wakes the deletion. The deletion then finds the new listener and removes it with the
    // balancer.
    open.set_value();
    EXPECT_TRUE(created.get().https());
    deleted.get();
    EXPECT_TRUE(elbv2().listeners().list(world.east, {}, std::nullopt).empty());
    EXPECT_TRUE(elbv2().balancers().list(world.east, {}, {}).empty());
    EXPECT_TRUE(elbv2().indexes_hold());
}

TEST_F(Elbv2Https, ConcurrentCreatesAndDeletesLeaveExactlyTheRemainingListenersAttached) {
    // Certificate calls run with the state lock released, so slowing them gives the threads more
    // chance to overlap there.
    world.certificates->slow_down(std::chrono::milliseconds(1));
    std::vector<LoadBalancer> balancers;
    for (int i = 0; i < 16; ++i) balancers.push_back(world.balancer("b" + std::to_string(i)));
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            // Threads i and i + 8 share a balancer: 3 and 11 both work on b3. Balancers b8 to b15
            // get no listeners and are there to be deleted.
            const auto& balancer = balancers[static_cast<std::size_t>(i % 8)];
            for (int round = 0; round < 20; ++round) {
                try {
                    const auto listener = https(round % 2 ? one : two, balancer.arn);
                    // Rounds 2, 5, 8, 11, 14 and 17 keep their listener if the creation succeeded.
                    // It then holds the balancer's TLS port, and later creations there are refused
                    // as duplicates.
                    if (round % 3 != 2) elbv2().listeners().remove(world.east, listener.arn);
                } catch (const AwsError& error) {
                    // Two threads share each balancer: the other may hold its TLS port, or have
                    // deleted the listener first.
                    EXPECT_TRUE(error.code == "DuplicateListener" ||
                                error.code == "ListenerNotFound")
                        << error.code;
                }
            }
            if (i >= 8)
                elbv2().balancers().remove(world.east, balancers[static_cast<std::size_t>(i)].arn);
        });
    }
    std::thread describer([&] {
        while (!done.load()) {
            elbv2().listeners().list(world.east, {}, std::nullopt);
            elbv2().balancers().list(world.east, {}, {});
        }
    });
    // The workers are joined before the flag is set, so the describer keeps listing for as long as
    // they change anything.
    for (auto& thread : threads) thread.join();
    done = true;
    describer.join();
    std::set<std::string> remaining;
    for (const auto& listener : elbv2().listeners().list(world.east, {}, std::nullopt)) {
        remaining.insert(listener.arn);
    }
    std::set<std::string> attached;
    for (const auto& entry : world.certificates->users()) {
        attached.insert(entry.second.begin(), entry.second.end());
    }
    // Equality catches both kinds of leak: a certificate still attached for a listener that is
    // gone, and a stored listener whose certificate was detached.
    EXPECT_EQ(attached, remaining);
    EXPECT_TRUE(elbv2().indexes_hold());
}

}  // namespace listeners_cases
}  // namespace
}  // namespace quoravin::services::elbv2
