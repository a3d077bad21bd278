// The SES state of the installation: per region the identities, templates, configuration sets,
// suppression entries, message records, event outbox and the sending switch. Records are shared
// immutable values, so a copy of the state (a checkpoint's) copies pointers only. Values; the
// live state is owned by the logged-state engine of `Ses` and changed only through
// `book.hpp`'s `Working` under its lock.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

struct RegionState {
    Records<Identity> identities;
    Records<nlohmann::json> templates;
    Records<nlohmann::json> configuration_sets;
    Records<nlohmann::json> suppression;
    std::vector<std::shared_ptr<const nlohmann::json>> messages;
    std::vector<std::shared_ptr<const nlohmann::json>> events;
    bool sending_disabled = false;
};

struct Catalog {
    std::map<std::string, RegionState> regions;
};

// The document: {"regions": {R: {"identities", "templates", "configuration_sets",
// "suppression", "messages", "events", "sending_disabled"}}}.
nlohmann::json document(const Catalog& catalog);
nlohmann::json region_document(const RegionState& region);
// Reads the document; objects or arrays of the members in order, other members ignored, a
// repeated member refused (`repeated`: the JSON pointers of repeated members). Throws
// "InternalFailure" "SES catalog is corrupt" (500).
Catalog load_catalog(const nlohmann::json& document, const std::vector<std::string>& repeated = {});

}  // namespace quoravin::services::ses
