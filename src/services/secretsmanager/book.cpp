/*
 * Keeps the in-memory secret catalog, changes it, and turns it to and from its stored forms.
 * `State::set` writes the secrets together with the indexes derived from them, so lookups,
 * listings and the deletion schedule agree. A `Change` writes straight into the live state and
 * notes what each touched key held first; its log record, its configuration test and its rollback
 * all compare the live state with those notes. On the way back from storage, `load` rebuilds a
 * state from the document, `replay_text` applies log records to a state, and `reset` indexes and
 * checks the result. Read times stand apart: they sit in a cell that copies of a state share, and
 * are set in place.
 */
#include "services/secretsmanager/book.hpp"

#include <algorithm>
#include <cctype>
#include <compare>

#include "clients/catalog/envelope.hpp"
#include "models/json/reader.hpp"
#include "models/secretsmanager/arns.hpp"
#include "services/secretsmanager/errors.hpp"
#include "services/secretsmanager/policy.hpp"
#include "services/secretsmanager/stored.hpp"

namespace quoravin::services::secretsmanager {

namespace {

using nlohmann::json;
using State = Book::State;

// The id under which the document's size counts a secret ("<region>/<name>": regions hold no
// "/").
std::string size_id(const Key& key) { return key.first + "/" + key.second; }

void set_entry(State& state, const Key& key, std::optional<Book::Entry> entry) {
    state.set(key, std::move(entry));
}

// The secret ARN of "<name>-" and six ASCII letters or digits.
bool arn_fits(const std::string& arn, const Key& key, const std::string& account) {
    const std::string head =
        models::secretsmanager::secret_arn(key.first, account, key.second).append("-");
    // The exact length is tested first, so the suffix range below is six characters long. For the
    // name "db" the head ends in "db-": "db-a1B2c3" fits, while "db-a1B2c" and "db-x-a1B2c3" fail
    // on length.
    if (arn.size() != head.size() + 6 || !arn.starts_with(head)) return false;
    return std::all_of(arn.begin() + static_cast<std::ptrdiff_t>(head.size()), arn.end(),
                       [](unsigned char c) { return c < 0x80 && std::isalnum(c); });
}

// What every secret read from storage must be: its key's name, an ARN of its key.
void check_identity(const Key& key, const Secret& secret, const std::string& account) {
    // The name is held both in the key and in the secret, and the ARN repeats region, account and
    // name; a record filed under another key, or written for another account, fails here.
    if (secret.name != key.second || !arn_fits(secret.arn, key, account)) {
        throw errors::inconsistent();
    }
}

// A stored resource policy lies within the subset PutResourcePolicy accepts. Narrowing that
// subset later needs a migration of the stored catalogs: a catalog holding a policy it refuses
// no longer loads.
void check_stored_policy(const Secret& secret, const std::string& account) {
    if (!secret.policy) return;
    try {
        validate_policy(secret.policy->text(), account);
    } catch (const AwsError&) {
        // The validator's own error describes a request; here the policy came from storage, so the
        // error becomes one about the catalog.
        throw errors::inconsistent();
    }
}

// The limits of one secret and its labels' versions.
void check_contents(const Secret& secret) {
    if (secret.stages.size() > max_stages || secret.versions.size() > max_versions) {
        throw errors::inconsistent();
    }
    // Every label has to point at a version the secret holds, so a version can't be dropped while
    // a label still names it.
    for (const auto& [label, holder] : secret.stages) {
        if (!secret.versions.contains(holder)) throw errors::inconsistent();
    }
}

// A replica's primary lists it; a primary's replicas name it.
void check_replicas(const State& state) {
    // Both directions are checked because either side can be wrong alone. If "db" in region A
    // lists B, then "db" in B must name A as its primary, and the reverse. A primary that itself
    // has a primary is refused, so links are one level deep and replicas can't be chained.
    for (const auto& [key, entry] : state.secrets()) {
        const auto& secret = *entry.secret;
        if (secret.primary_region) {
            const auto* primary = state.find(Key{*secret.primary_region, key.second});
            if (primary == nullptr || primary->secret->primary_region ||
                std::find(primary->secret->replica_regions.begin(),
                          primary->secret->replica_regions.end(),
                          key.first) == primary->secret->replica_regions.end()) {
                throw errors::replicas_inconsistent();
            }
        }
        for (const auto& region : secret.replica_regions) {
            const auto* replica = state.find(Key{region, key.second});
            if (replica == nullptr || replica->secret->primary_region != key.first) {
                throw errors::replicas_inconsistent();
            }
        }
    }
}

// One record's JSON: strict, bounded in nesting, repeated members refused.
json record_of(std::string_view text) {
    std::vector<std::string> repeated;
    json record;
    try {
        models::json::ReadOptions options;
        options.max_depth = clients::catalog::max_catalog_depth;
        options.repeated_members = &repeated;
        record = models::json::parse(text, options);
    } catch (const std::exception&) {
        throw errors::corrupt();
    }
    // A repeated member would leave it open which of its values counts, so the record is refused
    // rather than read with one of them.
    if (!repeated.empty() || !record.is_object()) throw errors::corrupt();
    return record;
}

// Tells an absent member (null, the step is skipped) from one of the wrong type (corrupt). The
// pointer reaches into `record`, which has to outlive its use.
const json* array_member(const json& record, const char* name) {
    const auto found = record.find(name);
    if (found == record.end()) return nullptr;
    if (!found->is_array()) throw errors::corrupt();
    return &*found;
}

}  // namespace

// `strong_order` gives every double a place, NaN and the two zeros included. With plain `<` a NaN
// would be neither before nor after any time, and the sorted listings could lose entries.
bool Book::ListedOrder::operator()(const Listed& a, const Listed& b) const {
    const auto created = std::strong_order(a.first, b.first);
    return created != 0 ? created < 0 : a.second < b.second;
}

// A new state starts with an empty hash index rather than none, so `set` fills it as secrets are
// loaded and a later `index` call has nothing to build.
Book::State::State() : by_key_(std::make_unique<std::unordered_map<Key, Entry, KeyHash>>()) {}

// The hash index is left null, which sends `find` to the ordered map; copying it would cost time
// in proportion to the number of secrets.
Book::State::State(const State& other)
    : secrets_(other.secrets_), deletions_(other.deletions_), regions_(other.regions_) {}

Book::State& Book::State::operator=(const State& other) {
    secrets_ = other.secrets_;
    deletions_ = other.deletions_;
    regions_ = other.regions_;
    // The old hash index describes the replaced contents. Since `find` prefers it whenever it
    // exists, keeping it would return secrets of the former state.
    by_key_.reset();
    return *this;
}

// The result refers into this state, or to one shared empty listing, so don't hold it across a
// `set`.
const Book::Listing& Book::State::listing(const std::string& region, bool with_deleted) const {
    static const Listing none;
    const auto* found = regions_.find(region);
    if (found == nullptr) return none;
    return with_deleted ? found->all : found->live;
}

// A listing key contains the creation time, so the old place must be erased with the time from
// `before`, not from `after`. A move of the deletion time alone, say from 500 to 900, changes no
// listing; `set` handles it in `deletions_`.
void Book::State::relist(const Key& key, const Secret* before, const Secret* after) {
    // Most changes keep the creation time and the deletion schedule: nothing moves.
    if (before && after && before->created == after->created &&
        before->deleted.has_value() == after->deleted.has_value()) {
        return;
    }
    const auto* found = regions_.find(key.first);
    auto region = found ? *found : RegionListing{};
    if (before) {
        region.all.erase(Listed{before->created, key.second});
        if (!before->deleted) region.live.erase(Listed{before->created, key.second});
    }
    if (after) {
        region.all.insert_or_assign(Listed{after->created, key.second}, true);
        if (!after->deleted) region.live.insert_or_assign(Listed{after->created, key.second}, true);
    }
    // `live` is a subset of `all`, so an empty `all` means the region holds nothing. Dropping it
    // keeps `regions_` to regions that have secrets.
    if (region.all.empty()) {
        regions_.erase(key.first);
    } else {
        regions_.insert_or_assign(key.first, std::move(region));
    }
}

const Book::Entry* Book::State::find(const Key& key) const {
    // Once the hash index exists it alone answers, so a write that reached only `secrets_` would
    // go unseen.
    if (!by_key_) return secrets_.find(key);
    const auto found = by_key_->find(key);
    return found == by_key_->end() ? nullptr : &found->second;
}

void Book::State::set(const Key& key, std::optional<Entry> entry) {
    // `current`, `before` and `after` point into the stored entry and the new one. The deletion
    // and listing indexes are therefore updated first, while both are still whole; the maps are
    // overwritten last.
    const auto* current = find(key);
    const auto* before = current && current->secret->deleted ? &*current->secret->deleted : nullptr;
    const auto* after = entry && entry->secret->deleted ? &*entry->secret->deleted : nullptr;
    // Skipped only when both entries have the same deletion time. From 500 to 900, the pair with
    // 500 is erased and the one with 900 added; cancelling a deletion only erases, scheduling one
    // only adds.
    if (!(before && after && *before == *after)) {
        if (before) deletions_.erase(std::pair{*before, key});
        if (after) deletions_.insert_or_assign(std::pair{*after, key}, true);
    }
    relist(key, current ? current->secret.get() : nullptr, entry ? entry->secret.get() : nullptr);
    if (entry) {
        secrets_.insert_or_assign(key, *entry);
        // This is the last use of `entry`, so it can be moved; the ordered map above has to take
        // its copy before.
        if (by_key_) by_key_->insert_or_assign(key, std::move(*entry));
    } else if (current) {
        secrets_.erase(key);
        if (by_key_) by_key_->erase(key);
    }
}

// Const because the index is derived data and changes no answer. It is still a write to a mutable
// member, so two threads must not call it on one state at once.
void Book::State::index() const {
    if (by_key_) return;
    auto made = std::make_unique<std::unordered_map<Key, Entry, KeyHash>>();
    made->reserve(secrets_.size());
    for (const auto& [key, entry] : secrets_) made->emplace(key, entry);
    by_key_ = std::move(made);
}

std::shared_ptr<const Secret> Book::Change::secret(const Key& key) const {
    const auto* entry = state_.find(key);
    return entry ? entry->secret : nullptr;
}

// Only the first touch records the prior entry. After three puts of one key, `before` still holds
// what was there ahead of the first, so undo and the log record see the net change. Must run
// before the state is written, while `current` is still valid.
Book::Touched& Book::Change::keep(const Key& key, const Entry* current) {
    const auto found = replaced_.keys.find(key);
    if (found != replaced_.keys.end()) return found->second;
    Touched touched;
    if (current != nullptr) touched.before = *current;
    return replaced_.keys.emplace(key, std::move(touched)).first->second;
}

void Book::Change::put(const Key& key, std::shared_ptr<const Secret> secret) {
    const auto* current = state_.find(key);
    // Runs before anything is noted or written, so a refusal leaves both the change and the state
    // as they were. Replicas and secrets without an owner skip it.
    if (!secret->owner.empty() && !secret->primary_region) check_share(key, *secret, current);
    // The former sequence number is carried over until `set_logged` stamps the new one; a new
    // secret starts at 0.
    const auto logged = current ? current->logged : 0;
    keep(key, current).written = true;
    set_entry(state_, key, Entry{std::move(secret), logged});
}

void Book::Change::check_share(const Key& key, const Secret& secret, const Entry* current) const {
    const auto size = secret.stored_size(key);
    // A secret that keeps its owner and doesn't grow passes even when the owner is already over
    // the share, so an owner at the limit can still shrink or relabel secrets.
    if (current != nullptr && current->secret->owner == secret.owner &&
        size <= current->secret->stored_size(key)) {
        return;
    }
    // The state still holds the old form of this secret, so the sum starts from the new size and
    // skips `key`. With a share of 100 and 70 held elsewhere, a size of 30 passes and 31 is
    // refused. The sum visits every secret of the catalog, the owner's replicas included.
    std::size_t held = size;
    for (const auto& [other, entry] : state_.secrets()) {
        if (other != key && entry.secret->owner == secret.owner) {
            held += entry.secret->stored_size(other);
        }
    }
    if (held > owner_share) {
        throw AwsError("LimitExceededException",
                       "The secrets of this principal hold their share of the secret catalog", 400);
    }
}

void Book::Change::remove(const Key& key) {
    const auto* current = state_.find(key);
    if (current == nullptr) return;
    keep(key, current).written = true;
    set_entry(state_, key, std::nullopt);
}

void Book::Change::access(const Key& key, const Entry& current, double time) {
    const auto& cell = current.secret->accessed;
    const auto before = cell->get();
    if (before == time) return;
    auto& touched = keep(key, &current);
    // A second read through the same cell keeps the first `read_before`: reads at 200 and then 300
    // over an old time of 100 roll back to 100. A put may have brought in a secret with another
    // cell, whose own prior time is then noted.
    if (touched.read != cell) {
        touched.read = cell;
        touched.read_before = before;
    }
    cell->set(time);
}

void Book::Change::rollback() { undo(state_, take()); }

std::string Book::Change::record_text() const {
    json puts = json::array();
    json removed = json::array();
    json reads = json::array();
    for (const auto& [key, touched] : replaced_.keys) {
        const auto* current = state_.find(key);
        // A key created and removed within the same change had no entry before it, so nothing is
        // written for it.
        if (current == nullptr) {
            if (touched.before) removed.push_back(stored::key(key));
            continue;
        }
        const auto& secret = *current->secret;
        if (!touched.written) {
            reads.push_back({{"key", stored::key(key)}, {"at", *secret.accessed->get()}});
            continue;
        }
        const Secret* before = touched.before ? touched.before->secret.get() : nullptr;
        // A secret made anew (its ARN changed with it) takes no versions of the one before.
        const bool fresh = before == nullptr || before->arn != secret.arn;
        // Only the difference in versions is recorded. If the secret held {a, b} and now holds {b,
        // c}, `versions` carries c and `dropped` lists a; replay starts from {a, b}, erases a and
        // adds c.
        json added = json::object();
        for (const auto& [id, version] : secret.versions) {
            if (!fresh) {
                const auto kept = before->versions.find(id);
                if (kept != before->versions.end() && kept->second == version) continue;
            }
            added[id] = stored::version(*version);
        }
        std::unique_ptr<Secret> scratch;
        json entry = {{"key", stored::key(key)},
                      {"secret", stored::secret(*stored_view(state_, key, secret, scratch), false)},
                      {"versions", std::move(added)}};
        if (fresh) {
            entry["fresh"] = true;
        } else {
            json dropped = json::array();
            for (const auto& [id, version] : before->versions) {
                if (!secret.versions.contains(id)) dropped.push_back(id);
            }
            if (!dropped.empty()) entry["dropped"] = std::move(dropped);
        }
        puts.push_back(std::move(entry));
        // A promotion whose detachment is pending is stored as done: its former primary is
        // written without it in the same record, so the stored links stay whole.
        if (secret.promoted_from) {
            const Key former{*secret.promoted_from, key.second};
            const auto* primary = state_.find(former);
            // A former primary that this change touched has its own turn in the loop. The extra
            // put carries no versions and no `fresh` mark, so replay keeps the versions already
            // stored for it.
            if (primary != nullptr && !replaced_.keys.contains(former)) {
                std::unique_ptr<Secret> view;
                puts.push_back(
                    {{"key", stored::key(former)},
                     {"secret",
                      stored::secret(*stored_view(state_, former, *primary->secret, view), false)},
                     {"versions", json::object()}});
            }
        }
    }
    json record = json::object();
    if (!puts.empty()) record["put"] = std::move(puts);
    if (!removed.empty()) record["removed"] = std::move(removed);
    if (!reads.empty()) record["accessed"] = std::move(reads);
    return record.dump();
}

bool Book::Change::configuration() const {
    for (const auto& [key, touched] : replaced_.keys) {
        if (!touched.written) continue;
        const auto* current = state_.find(key);
        // Creation has no `before` and removal has no current entry, so either counts as a
        // configuration change without comparing contents.
        if (!touched.before || current == nullptr ||
            !touched.before->secret->same_configuration(*current->secret)) {
            return true;
        }
    }
    return false;
}

// Only written keys are stamped; a recorded read leaves `logged` as it was. The secret itself is
// unchanged, so `set` moves nothing in the listings or the deletion schedule.
void Book::Change::set_logged(std::uint64_t sequence) {
    for (const auto& [key, touched] : replaced_.keys) {
        if (!touched.written) continue;
        const auto* current = state_.find(key);
        if (current == nullptr) continue;
        state_.set(key, Entry{current->secret, sequence});
    }
}

// The highest record number among the entries this change replaced or read over. Keys that were
// free add nothing, so a change that only creates secrets gives 0.
std::uint64_t Book::Change::basis() const {
    std::uint64_t out = 0;
    for (const auto& [key, touched] : replaced_.keys) {
        if (touched.before) out = std::max(out, touched.before->logged);
    }
    return out;
}

void Book::undo(State& state, const Replaced& replaced) {
    for (const auto& [key, touched] : replaced.keys) {
        // The note holds the cell itself, so its time is restored even when a later put replaced
        // the secret that carried it. For a written key, an empty `before` makes `set_entry`
        // remove the key again.
        if (touched.read) touched.read->set(touched.read_before);
        if (touched.written) set_entry(state, key, touched.before);
    }
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& [key, touched] : replaced.keys) {
        // A recorded read changes a time, which the count's margin holds.
        if (!touched.written) continue;
        const auto* current = state.find(key);
        // A removed secret is set to 0 bytes, which takes its former size out of the count.
        sizes->set(size_id(key), current ? current->secret->stored_size(key) : 0);
    }
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    state.index();
    for (const auto& [key, entry] : state.secrets()) {
        check_contents(*entry.secret);
        if (sizes != nullptr) sizes->set(size_id(key), entry.secret->stored_size(key));
    }
    // Replica links cross regions and can point either way in key order, so they are checked over
    // the complete state.
    check_replicas(state);
}

json Book::document(const State& state) {
    json secrets = json::array();
    for (const auto& [key, entry] : state.secrets()) {
        std::unique_ptr<Secret> scratch;
        const auto* shown = stored_view(state, key, *entry.secret, scratch);
        // Versions are written in full here (`true`), whereas a log record passes `false` and
        // lists its versions apart.
        secrets.push_back(json::array({stored::key(key), stored::secret(*shown, true)}));
    }
    return {{"format", 1}, {"secrets", std::move(secrets)}};
}

State Book::load(const json& document, const std::vector<std::string>& repeated) const {
    const auto format = document.is_object() ? document.find("format") : document.end();
    // `is_object` is tested again first, so `format` is compared and read only for an object. An
    // unknown format is reported before any other fault, as the rest can't be judged without it.
    if (!document.is_object() || format == document.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != 1) {
        throw AwsError::internal("Unsupported secret catalog format");
    }
    if (!repeated.empty()) throw errors::corrupt();
    const auto listed = document.find("secrets");
    if (listed == document.end() || !listed->is_array()) throw errors::corrupt();
    std::vector<std::pair<Key, Secret>> read;
    read.reserve(listed->size());
    // All entries are parsed before the first is checked, so a malformed entry anywhere is
    // reported as corrupt ahead of any inconsistency.
    for (const auto& entry : *listed) {
        if (!entry.is_array() || entry.size() != 2) throw errors::corrupt();
        read.emplace_back(stored::key_of(entry[0]), stored::secret_of(entry[1], true));
    }
    State state;
    for (auto& [key, secret] : read) {
        check_identity(key, secret, account_);
        check_contents(secret);
        check_stored_policy(secret, account_);
        // `set` would silently replace an earlier entry, so a key listed twice has to be caught
        // here.
        if (state.find(key) != nullptr) throw errors::inconsistent();
        set_entry(state, key, Entry{std::make_shared<const Secret>(std::move(secret)), 0});
    }
    check_replicas(state);
    return state;
}

// Applies puts, then removals, then read times. Version limits, labels and replica links aren't
// checked here, since a state between two records need not satisfy them yet; `reset` checks them
// over the whole state.
void Book::replay_text(State& state, std::string_view text) const {
    const auto record = record_of(text);
    if (const auto* puts = array_member(record, "put")) {
        for (const auto& entry : *puts) {
            if (!entry.is_object()) throw errors::corrupt();
            const auto key_member = entry.find("key");
            const auto secret_member = entry.find("secret");
            const auto versions_member = entry.find("versions");
            if (key_member == entry.end() || secret_member == entry.end() ||
                versions_member == entry.end() || !versions_member->is_object()) {
                throw errors::corrupt();
            }
            const auto key = stored::key_of(*key_member);
            auto secret = stored::secret_of(*secret_member, false);
            check_identity(key, secret, account_);
            check_stored_policy(secret, account_);
            const auto fresh = entry.find("fresh");
            const bool anew = fresh != entry.end() && fresh->is_boolean() && fresh->get<bool>();
            // The put holds no unchanged versions, so they are taken from the current entry before
            // `dropped` and `versions` are applied. With `fresh` the secret starts with none,
            // which keeps versions of an earlier secret of the same name out.
            if (const auto* current = state.find(key); current && !anew) {
                secret.versions = current->secret->versions;
            }
            if (const auto* dropped = array_member(entry, "dropped")) {
                for (const auto& id : *dropped) {
                    if (!id.is_string()) throw errors::corrupt();
                    secret.versions.erase(id.get<std::string>());
                }
            }
            for (const auto& [id, version] : versions_member->items()) {
                secret.versions.insert_or_assign(id, stored::version_of(version));
            }
            set_entry(state, key, Entry{std::make_shared<const Secret>(std::move(secret)), 0});
        }
    }
    if (const auto* removed = array_member(record, "removed")) {
        // Removing a key the state doesn't hold does nothing, so a removal may be replayed over a
        // state that already has it.
        for (const auto& key : *removed) set_entry(state, stored::key_of(key), std::nullopt);
    }
    if (const auto* reads = array_member(record, "accessed")) {
        for (const auto& read : *reads) {
            if (!read.is_object()) throw errors::corrupt();
            const auto key = read.find("key");
            const auto at = read.find("at");
            if (key == read.end() || at == read.end() || !at->is_number()) throw errors::corrupt();
            const auto* current = state.find(stored::key_of(*key));
            // A stale record may name a secret a later one removes: nothing to mark.
            if (current == nullptr) continue;
            current->secret->accessed->set(at->get<double>());
        }
    }
}

const Secret* stored_view(const Book::State& state, const Key& key, const Secret& secret,
                          std::unique_ptr<Secret>& scratch) {
    // Replicas, and primaries without replicas, have no links to hide and are returned without a
    // copy.
    if (secret.primary_region || secret.replica_regions.empty()) return &secret;
    const Secret* out = &secret;
    for (const auto& region : secret.replica_regions) {
        const auto* entry = state.find(Key{region, key.second});
        if (entry == nullptr || entry->secret->promoted_from != key.first) continue;
        // The copy is made only when the first promoted region turns up. The result points either
        // at `secret` or into `scratch`, so the caller must keep both alive while using it.
        if (!scratch) {
            scratch = std::make_unique<Secret>(secret);
            out = scratch.get();
        }
        // Erases from the copy while the loop walks the original list, so the iteration stays
        // valid. A primary in A listing B and C, where B has `promoted_from` A, is shown with C
        // alone.
        std::erase(scratch->replica_regions, region);
        scratch->replica_status.erase(region);
    }
    return out;
}

}  // namespace quoravin::services::secretsmanager
