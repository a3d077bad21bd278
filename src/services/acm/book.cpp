/*
 * Stages, measures, undoes and reloads the ACM state. Each put or remove on a `Change` becomes a
 * JSON entry of kind, key and value that `Book::apply` carries out, and `replay` sends logged
 * entries through the same function, so a live change and its replay end alike. The old values
 * that `apply` returns drive `undo` and `restore`, while `refresh` uses their keys to find what to
 * measure again. Readers see a state once it is published on the shelf, which happens after
 * logging, after taking a change back and after a reset.
 */
#include "services/acm/book.hpp"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "models/acm/document.hpp"
#include "services/engine/put_or_erase.hpp"

namespace quoravin::services::acm {

namespace {

using nlohmann::json;
namespace records = models::acm;
// A token record is the shared idempotency value, which argument lookup does not tie to ACM.
using records::to_json;

// The bytes the document spends on one value under its key.
std::size_t value_bytes(const std::string& key, const json& value) {
    // With key `ab` and value `{"x":1}` this gives 2 + 7 = 9.
    return key.size() + value.dump().size();
}

// The prefixes keep a certificate and a token with equal keys apart, and neither can collide with
// `authority`, which has a single id and ignores `key`.
std::string size_id(Book::Old::Kind kind, const std::string& key) {
    switch (kind) {
        case Book::Old::Kind::certificate:
            return "c/" + key;
        case Book::Old::Kind::token:
            return "t/" + key;
        case Book::Old::Kind::authority:
            break;
    }
    return "authority";
}

// A member that is present but null is returned like any other, so callers test for null
// themselves. The reference points into `object`, which has to outlive it.
const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw std::invalid_argument(std::string("no ") + name);
    return *found;
}

}  // namespace

// Loading and replaying both answer with this one error; the cause goes to the log, not to the
// caller.
AwsError invalid_catalog() { return AwsError::internal("Invalid ACM catalog"); }

void Book::Change::put_certificate(const Certificate& certificate) {
    const auto* held = state_.certificates.find(certificate.arn);
    // An equal value makes no entry, so repeating a put adds nothing to the record or to the undo
    // list.
    if (held != nullptr && *held == certificate) return;
    // The quota is asked only of a new ARN, so a certificate can still be replaced, as a renewal
    // does, when its region is full.
    if (held == nullptr) {
        // The ARNs of one region and account share everything before the certificate's id, so
        // they are one range of the map.
        const auto id = certificate.arn.rfind('/');
        const auto region = certificate.arn.substr(0, id == std::string::npos ? 0 : id + 1);
        auto after = region;
        // The character after `/` is `0`, so a prefix ending in `certificate/` gets the upper
        // bound `certificate0`, and every key with that prefix sorts between the two.
        after.back() = static_cast<char>('/' + 1);
        // The difference of the two ranks is the number of keys in the range, found without
        // walking them. With 2499 held the new one is accepted; with 2500 it is refused.
        if (state_.certificates.rank(after) - state_.certificates.rank(region) >=
            certificates_per_region) {
            throw AwsError::client("LimitExceededException",
                                   "The account holds its quota of 2500 certificates in this "
                                   "region");
        }
    }
    apply({{"kind", "certificate"}, {"key", certificate.arn}, {"value", to_json(certificate)}});
}

void Book::Change::remove_certificate(const std::string& arn) {
    if (!state_.certificates.contains(arn)) return;
    // A null value is how an entry says "remove"; `Book::apply` reads it that way live and on
    // replay.
    apply({{"kind", "certificate"}, {"key", arn}, {"value", nullptr}});
}

void Book::Change::put_token(const std::string& key, std::optional<RequestToken> token) {
    const auto* held = state_.tokens.find(key);
    // Removing an absent token and storing an equal one both leave no entry.
    if (held == nullptr && !token) return;
    if (held != nullptr && token && *held == *token) return;
    apply({{"kind", "token"}, {"key", key}, {"value", token ? to_json(*token) : json(nullptr)}});
}

void Book::Change::put_authority(const Authority& authority) {
    if (state_.authority == authority) return;
    // `Book::apply` requires a key member in every entry, so one is given although the authority
    // has only one place to go.
    apply({{"kind", "authority"}, {"key", ""}, {"value", to_json(authority)}});
}

void Book::Change::apply(json entry) {
    // The entry is applied before it is kept: if applying throws, neither list grows. It also has
    // to be read before the move below empties it.
    replaced_.olds.push_back(Book::apply(state_, entry));
    records_.push_back(std::move(entry));
}

void Book::Change::set_logged(std::uint64_t sequence) {
    if (state_.shelf == nullptr) return;
    // The shelf remembers the sequence so that `restore` can publish an earlier state again under
    // the last logged record.
    state_.shelf->sequence = sequence;
    state_.shelf->publish(state_, sequence);
}

Book::Old Book::apply(State& state, const json& entry) {
    const auto kind = member(entry, "kind").get<std::string>();
    const auto key = member(entry, "key").get<std::string>();
    // All three members are read before the state is touched, so an entry lacking one changes
    // nothing.
    const auto& value = member(entry, "value");
    Old old;
    old.key = key;
    if (kind == "certificate") {
        old.kind = Old::Kind::certificate;
        // The old value is copied before it is overwritten. Left empty, it means the key held
        // nothing, and undoing must leave the key absent.
        if (const auto* held = state.certificates.find(key)) old.certificate = *held;
        if (value.is_null()) {
            state.certificates.erase(key);
        } else {
            auto certificate = records::certificate_from_json(value);
            // The ARN inside the value must match the key it is filed under, or lookups by ARN
            // would return a certificate that names another. The check precedes the insert, so a
            // mismatch leaves the map as it was.
            if (certificate.arn != key) throw std::invalid_argument("certificate key");
            state.certificates.insert_or_assign(key, std::move(certificate));
        }
    } else if (kind == "token") {
        old.kind = Old::Kind::token;
        if (const auto* held = state.tokens.find(key)) old.token = *held;
        if (value.is_null()) {
            state.tokens.erase(key);
        } else {
            state.tokens.insert_or_assign(key, records::token_from_json(value));
        }
    } else if (kind == "authority") {
        old.kind = Old::Kind::authority;
        old.authority = state.authority;
        state.authority =
            value.is_null() ? std::nullopt : std::optional(records::authority_from_json(value));
    } else {
        throw std::invalid_argument("unknown entry");
    }
    return old;
}

void Book::undo(State& state, const Replaced& replaced) {
    // Newest first, because one change may write a key twice. If A became B and then C, the list
    // holds A, B; going backwards puts B and then A, while going forwards would end at B.
    for (auto old = replaced.olds.rbegin(); old != replaced.olds.rend(); ++old) {
        switch (old->kind) {
            case Old::Kind::certificate:
                engine::put_or_erase(state.certificates, old->key, old->certificate);
                break;
            case Old::Kind::token:
                engine::put_or_erase(state.tokens, old->key, old->token);
                break;
            case Old::Kind::authority:
                state.authority = old->authority;
                break;
        }
    }
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    // Without a log the change is final at once; with one, `set_logged` publishes it (or
    // `restore` what is left when it is taken back).
    if (sizes == nullptr) {
        shelf_->publish(state, 0);
        return;
    }
    // Only the keys come from the list; the values are read from the current state. That makes the
    // same loop right after a change and after an undo, and a key listed twice is just measured
    // twice. What is gone counts 0.
    for (const auto& old : replaced.olds) {
        const auto id = size_id(old.kind, old.key);
        switch (old.kind) {
            case Old::Kind::certificate: {
                const auto* held = state.certificates.find(old.key);
                sizes->set(id, held == nullptr ? 0 : value_bytes(old.key, to_json(*held)));
                break;
            }
            case Old::Kind::token: {
                const auto* held = state.tokens.find(old.key);
                sizes->set(id, held == nullptr ? 0 : value_bytes(old.key, to_json(*held)));
                break;
            }
            case Old::Kind::authority:
                sizes->set(id, state.authority ? value_bytes(id, to_json(*state.authority)) : 0);
                break;
        }
    }
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
    // Undo comes first, since both the sizes and the published copy are taken from the state it
    // leaves.
    undo(state, replaced);
    if (sizes == nullptr) {
        shelf_->publish(state, 0);
        return;
    }
    refresh(state, replaced, sizes);
    // The copy carries the last logged sequence, so readers wait on that record and not on the
    // change just taken back.
    shelf_->publish(state, shelf_->sequence);
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    // Measures the whole state where `refresh` measures only what changed. `sizes` is used without
    // a null test, so a caller must pass one.
    state.certificates.for_each([&](const std::string& arn, const Certificate& certificate) {
        sizes->set(size_id(Old::Kind::certificate, arn), value_bytes(arn, to_json(certificate)));
    });
    state.tokens.for_each([&](const std::string& key, const RequestToken& token) {
        sizes->set(size_id(Old::Kind::token, key), value_bytes(key, to_json(token)));
    });
    if (state.authority) {
        sizes->set("authority", value_bytes("authority", to_json(*state.authority)));
    }
    shelf_->publish(state, 0);
}

AwsError Book::over_limit() const {
    // The code is the same as for the regional quota; only the message tells a caller which limit
    // was met.
    return AwsError::client("LimitExceededException", "The ACM catalog is full");
}

json Book::document(const State& state) {
    // Starting from an object and not a null value makes an empty map come out as `{}`, which
    // `load` insists on.
    json certificates = json::object();
    state.certificates.for_each([&](const std::string& arn, const Certificate& certificate) {
        certificates[arn] = to_json(certificate);
    });
    json tokens = json::object();
    state.tokens.for_each(
        [&](const std::string& key, const RequestToken& token) { tokens[key] = to_json(token); });
    return {{"authority", state.authority ? to_json(*state.authority) : json(nullptr)},
            {"certificates", std::move(certificates)},
            {"tokens", std::move(tokens)}};
}

Book::State Book::load(const json& document) const {
    State state;
    // Changes staged on the loaded state publish through this pointer; without it `set_logged`
    // would do nothing.
    state.shelf = shelf_.get();
    try {
        const auto& certificates = member(document, "certificates");
        const auto& tokens = member(document, "tokens");
        if (!certificates.is_object() || !tokens.is_object()) throw std::invalid_argument("maps");
        std::vector<std::pair<std::string, Certificate>> held;
        for (const auto& [arn, value] : certificates.items()) {
            held.emplace_back(arn, records::certificate_from_json(value));
        }
        // `from_sorted` needs keys in ascending order, which the JSON object's own iteration order
        // supplies.
        state.certificates = PersistentMap<std::string, Certificate>::from_sorted(std::move(held));
        std::vector<std::pair<std::string, RequestToken>> remembered;
        for (const auto& [key, value] : tokens.items()) {
            remembered.emplace_back(key, records::token_from_json(value));
        }
        state.tokens = PersistentMap<std::string, RequestToken>::from_sorted(std::move(remembered));
        const auto authority = document.find("authority");
        // `document` writes null when there is no authority; a missing member is read the same
        // way.
        if (authority != document.end() && !authority->is_null()) {
            state.authority = records::authority_from_json(*authority);
        }
    } catch (const std::exception& error) {
        spdlog::error("ACM catalog refused: {}", error.what());
        throw invalid_catalog();
    }
    return state;
}

void Book::replay(State& state, const json& record) {
    try {
        if (!record.is_array()) throw std::invalid_argument("record");
        // Entries are applied in order, and those before a bad one stay applied when this throws.
        for (const auto& entry : record) apply(state, entry);
    } catch (const std::exception& error) {
        spdlog::error("ACM change log record refused: {}", error.what());
        throw invalid_catalog();
    }
}

AwsError Book::invalid(const std::string& what) {
    // Returns the error and leaves the throwing to the caller.
    spdlog::error("ACM change log refused: {}", what);
    return invalid_catalog();
}

}  // namespace quoravin::services::acm
