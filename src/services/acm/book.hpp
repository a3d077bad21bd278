// The certificate manager's state as the logged-state engine keeps it ("acm"): the certificates
// by ARN, the remembered request tokens by key ("<region>:<token>") and the local authority. A
// change stages whole values (a certificate, a token, the authority) and keeps what it replaced;
// its record holds the new values, so replaying from any point gives the same state. The
// checkpoint is the "acm" document {"authority", "certificates", "tokens"}. After every staged
// change the book publishes an immutable copy of the state, with the sequence of the record that
// made it, which the manager answers reads from without the lock. Owned by one
// CertificateManager; the engine calls it under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/acm/certificate.hpp"
#include "models/error.hpp"
#include "models/persistent_map.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/recorded_change.hpp"

namespace quoravin::services::acm {

using models::PersistentMap;
using models::acm::Authority;
using models::acm::Certificate;
using models::acm::RequestToken;

struct Shelf;

struct AcmState {
    PersistentMap<std::string, Certificate> certificates;
    PersistentMap<std::string, RequestToken> tokens;
    std::optional<Authority> authority;
    // Where a staged change publishes the state (none: nowhere); not part of the document.
    Shelf* shelf = nullptr;
};

// The state as a staged (or loaded) change left it, and that change's record (0: none).
struct Published {
    AcmState state;
    std::uint64_t sequence = 0;
};
using Snapshot = std::shared_ptr<const Published>;

struct Shelf {
    Snapshot published() const { return snapshot.load(); }
    void publish(const AcmState& state, std::uint64_t sequence) {
        snapshot.store(std::make_shared<const Published>(Published{state, sequence}));
    }
    std::atomic<Snapshot> snapshot{std::make_shared<const Published>()};
    std::uint64_t sequence = 0;  // under the engine's lock
};

// The certificates, requested and imported together, that an account holds in one region.
inline constexpr std::size_t certificates_per_region = 2500;

// "Invalid ACM catalog" (InternalFailure, 500).
AwsError invalid_catalog();

struct Book : public engine::PlainBook {
    using State = AcmState;

    // One value a change wrote over.
    struct Old {
        enum class Kind { certificate, token, authority };
        Kind kind = Kind::certificate;
        std::string key;
        std::optional<Certificate> certificate;
        std::optional<RequestToken> token;
        std::optional<Authority> authority;
    };
    struct Replaced {
        std::vector<Old> olds;
    };

    class Change : public engine::RecordedChange<Book, State, Replaced> {
      public:
        using RecordedChange::RecordedChange;

        // Nothing when the state holds an equal value already. A new certificate past the
        // region's certificates_per_region is refused with "LimitExceededException" "The account
        // holds its quota of 2500 certificates in this region".
        void put_certificate(const Certificate& certificate);
        // Nothing when there is no certificate `arn`.
        void remove_certificate(const std::string& arn);
        // None removes it.
        void put_token(const std::string& key, std::optional<RequestToken> token);
        void put_authority(const Authority& authority);
        // The change is logged as `sequence`: the state is published with it.
        void set_logged(std::uint64_t sequence);

      private:
        void apply(nlohmann::json entry);
    };

    explicit Book(std::shared_ptr<Shelf> shelf) : shelf_(std::move(shelf)) {}

    // Applies one record's entry, live and on replay; gives what it wrote over. Throws
    // std::exception for an entry it cannot read.
    static Old apply(State& state, const nlohmann::json& entry);
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const;

    static nlohmann::json document(const State& state);
    // Throws invalid_catalog() for a document that is not a valid state.
    State load(const nlohmann::json& document) const;
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);

  private:
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace quoravin::services::acm
