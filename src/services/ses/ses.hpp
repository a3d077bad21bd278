// Ses: the SES service object of the installation. It keeps the SES state of every region
// durable on the logged-state engine (catalog "ses", book.hpp), runs every operation through
// `execute` as one work of that engine (its one lock, in place, taken back when it throws), and
// before each operation re-checks its region's identities against the public hosted zones.
// Built once at assembly, given its attachments before it is shared; safe for concurrent calls.
// Its lock comes before the hosted zones' (the DNS pass reads their published snapshot) and
// is never held while the event sink publishes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/public_records.hpp"
#include "services/locks/combiner.hpp"
#include "services/ses/book.hpp"
#include "services/ses/handlers.hpp"
#include "services/ses/members.hpp"
#include "services/ses/requests.hpp"
#include "services/ses/state.hpp"

namespace quoravin::services::ses {

class Ses;
class Mailbox;

// Where sending events go: an SNS topic of a region (and, with it, the account's log of them).
// Implemented by the wiring over SNS and CloudWatch Logs; called from any thread, never under
// the SES lock, and it must not call back into SES.
class SesEventSink {
  public:
    virtual ~SesEventSink() = default;
    // Throws AwsError when the message could not be published.
    virtual void publish(const std::string& region, const std::string& topic_arn,
                         const std::string& message) = 0;
};

// The recipients of the region's messages whose "Timestamp" is at least `now` - 86400 (seconds).
std::uint64_t sent_today(const RegionState& region, double now);

// The identity `name` names (an input's Identity, else EmailIdentity): the name's refusal,
// NotFoundException.
const Identity& identity(const Working& region, const Text& name);
Identity& identity_mut(Working& region, const Text& name);

// The identity governing mail from `address` (a bare address, as `mime::address` gives it):
// the sender must be covered by a verified identity equal, ignoring ASCII case, to the address
// or its domain ("MessageRejected"); the governing identity is the one named exactly by the
// address, else by its domain (none: null), and its pending custom MAIL FROM with
// "RejectMessage" refuses ("MailFromDomainNotVerified").
const Identity* sending_identity(const RegionState& region, std::string_view address);

// Whether a verified identity equal, ignoring ASCII case, to the bare `address` or its domain
// covers it. `check_verified` refuses the addresses no such identity covers, all named at once:
// "MessageRejected" "Email address is not verified. The following identities failed the check
// in region <region>: <a>, <b>".
bool verified_sender(const RegionState& region, std::string_view address);
void check_verified(const RegionState& region, std::string_view region_name,
                    const std::vector<std::string>& addresses);

// The verdict of the DNS pass on one (record name, type, expected value): whether the most
// specific public zone holding the name has a set of that type whose value, its '"'s and
// trailing dots dropped, equals the expected value ignoring ASCII case. Throws the zones'
// errors ("InvalidDomainName", "InvalidInput").
bool refresh_dns(const invocation::PublicRecords& zones, const std::string& name,
                 std::string_view type, std::string_view expected);

class Ses : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/ses").
    Ses(std::string account, ids::IdSourceHandle ids, std::shared_ptr<const clock::Clock> clock,
        std::string name_space);

    // --- Assembly, before the object is shared.
    Ses& with_zones(std::shared_ptr<const invocation::PublicRecords> zones);
    Ses& with_event_sink(std::shared_ptr<SesEventSink> sink);
    // True makes new identities (and every DKIM status) verified at once.
    Ses& with_verification(bool verify_identities);
    // The mailbox accepted messages are written into (mailbox.hpp), the only place that keeps
    // their bodies; none: nothing is written. Once the state is loaded (`start_loading`,
    // `start`) the mailbox is brought in step with it (`export_mailbox`); a failure there fails
    // the load.
    Ses& with_mailbox(std::shared_ptr<Mailbox> mailbox);
    // The stored state starts and stops as LoggedLifecycle says; once it is loaded, before any
    // call sees it, the mailbox is brought in step with it (`export_mailbox`).

    // Runs operation `name` on `input` (the request layer's decoding, routes/ses/requests.hpp) in
    // `region`: the DNS pass, then the handler, as one work of the engine; the result once what
    // it wrote (or read) is durable, after a publication pass of the region (`retry_events`,
    // whose failure is only logged). Throws the handler's AwsError, the DNS pass's and the
    // log's; the refusal of a whole input (an operation no family serves: "UnsupportedOperation"
    // "SES <name> is not implemented") after the DNS pass. The SMTP capture session's
    // messages come as "SendRawEmail" too.
    nlohmann::json execute(const std::string& region, std::string_view name,
                           const Member<Request>& input);
    // One publication pass over the outbox of `region` (publication.cpp): the entries waiting
    // with a topic are read under the lock, handed to the sink without it, one by one, and
    // their outcomes kept under it: a published entry leaves the outbox, a failed one keeps
    // the failure's code as "LastError" and waits for the next pass; entries without a topic
    // leave unpublished. Returns once a pass that began after the call has ended; passes of a
    // region run one at a time, callers that arrive during one share the next. Without a sink,
    // nothing. Throws the AwsError of keeping the outcomes (the pass's publications are then
    // made again by the next).
    void retry_events(const std::string& region);
    // The dispatch of `execute`, under the lock on the working region.
    nlohmann::json route(std::string_view name, const Member<Request>& input,
                         Working& region) const;
    // Sends one message of `input` (a sending operation's) in the working region: the checks
    // in their order, the MIME text, the events and the record. {"MessageId"}; throws the first
    // check's AwsError, having written nothing.
    nlohmann::json send(const SendEmail& input, Working& region) const;

    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    const clock::Clock& clock() const { return *clock_; }
    bool verify_identities() const { return verify_identities_; }
    bool has_event_sink() const { return sink_ != nullptr; }
    // Seconds since the epoch in whole milliseconds.
    double timestamp() const;

    // The live state of a region as it stands (tests); an empty one for a region never used.
    RegionState region_state(const std::string& region);
    // How many record lookups the DNS pass has made (tests: a pass over unchanged zones makes
    // none).
    std::uint64_t dns_lookups() const;

    // The name of the verified identity that authorizes mail from the bare `address` in
    // `region`: the one equal to the address ignoring ASCII case, else the one equal to its
    // domain; none verified: the domain.
    std::string authorizing_identity(const std::string& region, std::string_view address);

    // Takes the region's messages older than 24 hours out of its state, as one durable change
    // (their totals stay for the statistics, their mailbox files stay); how many left. Run by
    // the periodic mail pass; the send path's windows never look further back.
    std::size_t retire_messages(const std::string& region);

    // The start-up export under the lock (Mailbox::refresh), then one change that drops the
    // bodies an earlier version kept in message records, now that the mailbox holds them: how
    // many files it wrote.
    std::size_t export_mailbox();

  private:
    void verify_dns(Working& region);
    void publication_pass(const std::string& region);
    // `retry_events` after an operation: a failure does not change the operation's answer.
    void publish_quietly(const std::string& region) noexcept;
    bool dns_check(const std::string& name, std::string_view type, std::string_view expected);

    std::string account_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const invocation::PublicRecords> zones_;
    std::shared_ptr<SesEventSink> sink_;
    std::shared_ptr<Mailbox> mailbox_;
    bool verify_identities_ = false;
    engine::LoggedState<Book> state_;

    // The DNS pass's verdicts by (name, type, expected), valid while the zones' generation is
    // `dns_generation_`; changed only under the engine's lock.
    std::map<std::tuple<std::string, std::string, std::string>, bool> dns_cache_;
    std::optional<std::uint64_t> dns_generation_;
    std::atomic<std::uint64_t> dns_lookups_{0};

    struct PassRequest {};
    locks::Combiner<PassRequest> passes_{64};
};

}  // namespace quoravin::services::ses
