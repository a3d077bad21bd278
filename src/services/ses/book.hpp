// The SES state as the logged-state engine keeps it (services/engine/logged_state.hpp): the
// catalog of every region, changed record by record. A change keeps each record it wrote over
// (an identity, a template, a configuration set, a suppression entry, a message record, an
// outbox entry, a region's sending switch, a region entry it created), so the engine can take it
// back; its log record holds the new values whole, so replaying from any point gives the same
// state. The checkpoint is the "ses" document of state.hpp. Owned by the engine of one `Ses`;
// the engine calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/undoing_book.hpp"
#include "services/ses/state.hpp"

namespace quoravin::services::ses {

// The maps of a region whose records are JSON values kept as they were stored.
enum class RecordKind { templates, configuration_sets, suppression };

struct Book : public engine::UndoingBook<Book> {
    using State = Catalog;

    // What one write replaced: where, and the value before (none: nothing was there).
    struct Old {
        enum class Kind {
            region,  // the region entry was created
            identity,
            record,
            message,
            event,
            events_dropped,  // outbox entries removed at `indices` from `list`
            sending_disabled,
            retired,  // messages left the front of the list
            body,     // a message record lost the body an earlier version kept in it
        };
        Kind kind = Kind::region;
        std::string region;
        RecordKind records = RecordKind::templates;
        std::string name;       // identities and records
        std::size_t index = 0;  // messages and events
        std::shared_ptr<const Identity> identity;
        std::shared_ptr<const nlohmann::json> value;
        bool flag = false;
        std::vector<std::size_t> indices;
        std::vector<std::shared_ptr<const nlohmann::json>> list;
        // What a retirement took out, and the retired totals before it.
        std::vector<std::shared_ptr<const nlohmann::json>> retired_messages;
        MessageIndex::Entry retired_before;
    };
    using Replaced = std::vector<Old>;

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        // The region's entry; created (and staged) when it is missing.
        const RegionState& region(const std::string& region);

        // Identities. `edit_identity` answers the live record of an existing name to change
        // in place (a fresh copy, once per change); null when there is none.
        Identity* edit_identity(const std::string& region, const std::string& name);
        void put_identity(const std::string& region, Identity identity);
        bool erase_identity(const std::string& region, const std::string& name);

        // Templates, configuration sets and suppression entries, likewise.
        nlohmann::json* edit_record(const std::string& region, RecordKind kind,
                                    const std::string& name);
        void put_record(const std::string& region, RecordKind kind, const std::string& name,
                        nlohmann::json value);
        bool erase_record(const std::string& region, RecordKind kind, const std::string& name);

        // Message records and outbox entries are only appended; an entry's publication state
        // is changed through `edit_event`.
        void append_message(const std::string& region, nlohmann::json record);
        void append_event(const std::string& region, nlohmann::json entry);
        nlohmann::json* edit_event(const std::string& region, std::size_t index);
        // Removes the outbox entries at `indices` (ascending, each in range); the entries after
        // them move up. Before the change writes any entry of the region (std::logic_error).
        void drop_events(const std::string& region, const std::vector<std::size_t>& indices);
        void set_sending_disabled(const std::string& region, bool disabled);
        // Takes the region's first `count` messages out of the state.
        void retire_messages(const std::string& region, std::size_t count);
        // Drops "MimeBase64" from the message record at `index` (in range), which an earlier
        // version kept there: once its mailbox files hold the body.
        void drop_body(const std::string& region, std::size_t index);

        void rollback();
        // A point of this change to come back to: `rollback_to` takes back every write made
        // since `mark` answered it to what the change had not written before (appends, and
        // records first written since), leaving the earlier writes.
        std::size_t mark() const { return replaced_.size(); }
        void rollback_to(std::size_t mark);
        Replaced take();
        // A JSON array of the writes in order, each with the new value whole.
        std::string record_text() const;

      private:
        RegionState& entry(const std::string& region);
        // Notes what the identity (the record) `name` held before this change first wrote it;
        // false, and nothing noted, when the change wrote it already.
        bool keep_identity(const std::string& region, const std::string& name,
                           std::shared_ptr<const Identity> before);
        bool keep_record(const std::string& region, RecordKind kind, const std::string& name,
                         std::shared_ptr<const nlohmann::json> before);
        // What this change already copied, so it is copied once and then changed in place.
        std::set<std::pair<std::string, std::string>> fresh_;
    };

    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const;

    static nlohmann::json document(const State& state);
    static State load(const nlohmann::json& document, const std::vector<std::string>& repeated);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string& what);
};

// One region of one change: what the operations of a request read and write.
class Working {
  public:
    Working(Book::Change& change, std::string region);

    const std::string& name() const { return region_; }
    const RegionState& state() const { return change_.region(region_); }

    const Identity* identity(const std::string& name) const;
    Identity* edit_identity(const std::string& name) {
        return change_.edit_identity(region_, name);
    }
    void put_identity(Identity identity) { change_.put_identity(region_, std::move(identity)); }
    bool erase_identity(const std::string& name) { return change_.erase_identity(region_, name); }

    const nlohmann::json* record(RecordKind kind, const std::string& name) const;
    // What the templates of every region take together (`template_bytes`).
    std::size_t stored_template_bytes() const;
    // Records other than templates, which are put whole.
    nlohmann::json* edit_record(RecordKind kind, const std::string& name) {
        return change_.edit_record(region_, kind, name);
    }
    void put_record(RecordKind kind, const std::string& name, nlohmann::json value) {
        change_.put_record(region_, kind, name, std::move(value));
    }
    bool erase_record(RecordKind kind, const std::string& name) {
        return change_.erase_record(region_, kind, name);
    }

    void append_message(nlohmann::json record) {
        change_.append_message(region_, std::move(record));
    }
    void append_event(nlohmann::json entry) { change_.append_event(region_, std::move(entry)); }
    nlohmann::json* edit_event(std::size_t index) { return change_.edit_event(region_, index); }
    void drop_events(const std::vector<std::size_t>& indices) {
        change_.drop_events(region_, indices);
    }
    void set_sending_disabled(bool disabled) { change_.set_sending_disabled(region_, disabled); }
    void retire_messages(std::size_t count) { change_.retire_messages(region_, count); }
    std::size_t mark() const { return change_.mark(); }
    void rollback_to(std::size_t mark) { change_.rollback_to(mark); }

    // The MIME text and the message tags of a message this work appended: the mailbox keeps
    // them, the catalog keeps the record only. A body whose message was taken back is never
    // asked for.
    struct Body {
        std::string mime;
        nlohmann::json tags;
    };
    void keep_body(const std::string& message_id, std::string mime, nlohmann::json tags) {
        bodies_.insert_or_assign(message_id, Body{std::move(mime), std::move(tags)});
    }
    const Body* body(const std::string& message_id) const {
        const auto found = bodies_.find(message_id);
        return found == bodies_.end() ? nullptr : &found->second;
    }

  private:
    Book::Change& change_;
    std::string region_;
    std::map<std::string, Body> bodies_;
};

}  // namespace quoravin::services::ses
