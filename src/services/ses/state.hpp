// The SES state of the installation: per region the identities, templates, configuration sets,
// suppression entries, message records, event outbox and the sending switch. Records are shared
// immutable values, so a copy of the state (a checkpoint's) copies pointers only. Values; the
// live state is owned by the logged-state engine of `Ses` and changed only through
// `book.hpp`'s `Working` under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quoravin::services::ses {

// One e-mail address identity (a name holding '@') or domain identity.
struct Identity {
    std::string name;
    bool verified = false;
    std::string token;
    bool dkim = true;
    std::vector<std::string> tokens;
    std::optional<std::string> mail_from;
    std::string behavior = "UseDefaultValue";
    bool feedback = true;
    bool mail_from_verified = false;
    bool dkim_verified = false;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> policies;
    std::map<std::string, std::string> notifications;
    std::optional<std::string> configuration_set;

    bool is_email() const { return name.find('@') != std::string::npos; }
    // The text after the last '@', or the whole name of a domain identity.
    std::string_view domain() const;
    bool operator==(const Identity&) const = default;
};

// The stored object of an identity, members in field order; and back. `from_json` throws
// std::exception for a record it cannot read (a missing required member, a wrong type).
nlohmann::json to_json(const Identity& identity);
Identity identity_from_json(const nlohmann::json& value);

template <class T>
using Records = std::map<std::string, std::shared_ptr<const T>>;

// What the template `name` holding `value` counts for in the templates' bound.
std::size_t template_bytes(const std::string& name, const nlohmann::json& value);

// Running figures of a region's messages, kept in step with `messages`: per kept message (in
// append order) its time and the all-time totals through it, the totals of the messages that
// have left the state (`retired`), and the identifiers in use. A "Timestamp" that is not a
// number counts as time 0. Appends keep times in clock order, so a window is one binary search.
struct MessageIndex {
    struct Entry {
        double time = 0;
        std::uint64_t recipients = 0;  // totals through this message
        std::uint64_t bounces = 0;
        std::uint64_t complaints = 0;
    };
    std::deque<Entry> entries;
    Entry retired;
    std::unordered_set<std::string> ids;

    void add(const nlohmann::json& record);
    // Forgets the messages from position `size` on; `records` are the messages still listed.
    void truncate(std::size_t size,
                  const std::deque<std::shared_ptr<const nlohmann::json>>& records);
    // Recipients of the kept messages whose time is above `after` (strictly) or, with
    // `inclusive`, at least `after`.
    std::uint64_t recipients_since(double after, bool inclusive) const;
    // How many leading messages have a time below `before`.
    std::size_t older_than(double before) const;
    Entry totals() const { return entries.empty() ? retired : entries.back(); }
};

struct RegionState {
    Records<Identity> identities;
    Records<nlohmann::json> templates;
    // What `templates` take by `template_bytes`, kept in step with them.
    std::size_t template_bytes = 0;
    Records<nlohmann::json> configuration_sets;
    Records<nlohmann::json> suppression;
    std::deque<std::shared_ptr<const nlohmann::json>> messages;
    std::vector<std::shared_ptr<const nlohmann::json>> events;
    bool sending_disabled = false;
    MessageIndex index;

    // Appends a message record and indexes it; takes the list back to `size` messages.
    void push_message(std::shared_ptr<const nlohmann::json> record);
    void truncate_messages(std::size_t size);
    // Takes the first `count` messages out of the state (their totals stay in the index's
    // `retired`) and answers them; `restore_messages` puts them back in front with the
    // retired totals they had before.
    std::vector<std::shared_ptr<const nlohmann::json>> retire_messages(std::size_t count);
    void restore_messages(const std::vector<std::shared_ptr<const nlohmann::json>>& records,
                          MessageIndex::Entry retired_before);
};

struct Catalog {
    std::map<std::string, RegionState> regions;
};

// The document: {"regions": {R: {"identities", "templates", "configuration_sets",
// "suppression", "messages", "events", "sending_disabled", "retired"}}}; "retired" ({"attempts",
// "bounces", "complaints"}) may be absent (nothing retired).
nlohmann::json document(const Catalog& catalog);
nlohmann::json region_document(const RegionState& region);
// Reads the document; objects or arrays of the members in order, other members ignored, a
// repeated member refused (`repeated`: the JSON pointers of repeated members). Throws
// "InternalFailure" "SES catalog is corrupt" (500).
Catalog load_catalog(const nlohmann::json& document, const std::vector<std::string>& repeated = {});

}  // namespace quoravin::services::ses
