// OIDC providers: the issuer URL, client ID and thumbprint checks, and the directory's
// creation and changes of OIDC provider records.
#include <algorithm>
#include <set>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/hex_digit.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "models/url/url.hpp"
#include "models/utf8.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::providers {

namespace {

AwsError issuer_refused() {
    return AwsError("InvalidInput",
                    "OIDC URL must use HTTPS without credentials, port, query or fragment", 400);
}

AwsError invalid_client() { return AwsError("InvalidInput", "Invalid OIDC client ID", 400); }

// The authority as written: after the scheme's colon and the slashes or backslashes right
// behind it, up to the next slash or the end.
std::string_view written_authority(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    auto rest = text.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    return rest.substr(0, rest.find('/'));
}

// Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 can carry.
bool control_character(char32_t c) { return c <= 0x1F && c != '\t' && c != '\n' && c != '\r'; }

}  // namespace

std::string validate_url(std::string_view text) {
    // Parsing comes first so that text which is no URL at all gets its own message, whatever its
    // length or characters.
    const auto url = models::url::parse(text);
    if (!url) throw AwsError("InvalidInput", "Invalid OIDC URL", 400);
    // The limit counts bytes of the text as given, scheme included, not of the normalised issuer.
    if (text.size() > 255) throw issuer_refused();
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up are negative where char is signed and would count
        // as below 0x20, refusing hosts written in UTF-8.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) throw issuer_refused();
    }
    // Query and fragment are tested for presence, not content, so a bare "?" or "#" at the end is
    // refused too.
    if (url->scheme != "https" || !url->host || !url->username.empty() ||
        !url->password.empty() || url->query || url->fragment) {
        throw issuer_refused();
    }
    const auto authority = written_authority(text);
    if (authority.find(':') != std::string_view::npos ||
        authority.find('@') != std::string_view::npos) {
        throw issuer_refused();
    }
    const auto path = url->path_text();
    return path == "/" ? *url->host : *url->host + path;
}

void validate_clients(const std::vector<std::string>& clients) {
    // An empty list passes every check here; the count is tested before any ID is looked at.
    if (clients.size() > 100) {
        throw AwsError("LimitExceeded", "OIDC client ID limit exceeded", 409);
    }
    for (const auto& client : clients) {
        // Length is in characters, not bytes: 255 times "é" takes 510 bytes and is still accepted.
        const auto length = models::utf8::length(client);
        if (length == 0 || length > 255) throw invalid_client();
        // Such an ID could not be written into an XML reply.
        for (const char32_t c : models::utf8::decode_lossy(client)) {
            if (control_character(c)) throw invalid_client();
        }
    }
    // The views point into `clients`, which outlives the set. Comparison is by exact bytes, so
    // "Sts" and "sts" are two different IDs.
    std::set<std::string_view> seen;
    for (const auto& client : clients) {
        if (!seen.insert(client).second) {
            throw AwsError("InvalidInput", "Duplicate OIDC client ID", 400);
        }
    }
}

void validate_thumbprints(const std::vector<std::string>& thumbprints) {
    if (thumbprints.empty()) {
        throw AwsError(
            "InvalidInput",
            "Explicit ThumbprintList is required; automatic certificate retrieval is unsupported",
            400);
    }
    // The size test short-circuits, so the digits of an overlong list are never scanned.
    const bool malformed =
        thumbprints.size() > 5 ||
        std::any_of(thumbprints.begin(), thumbprints.end(), [](const std::string& thumbprint) {
            // Both cases of hexadecimal digit are accepted, and a repeated thumbprint is not
            // refused.
            return thumbprint.size() != 40 ||
                   std::any_of(thumbprint.begin(), thumbprint.end(),
                               [](char c) { return models::hex_digit_value(c) < 0; });
        });
    if (malformed) {
        throw AwsError("InvalidInput",
                       "OIDC providers require one to five 40-character SHA-1 thumbprints", 400);
    }
}

}  // namespace quoravin::services::iam::providers

namespace quoravin::services::iam::directory {

nlohmann::json Providers::create_oidc(std::string_view url, const std::vector<std::string>& clients,
                                const std::vector<std::string>& thumbprints,
                                const std::vector<models::tag::Tag>& tags) {
    // The order of these four checks decides which error a caller sees when several inputs are
    // bad; nothing is stored until all have passed.
    const auto issuer = providers::validate_url(url);
    providers::validate_clients(clients);
    providers::validate_thumbprints(thumbprints);
    const auto sorted = providers::sorted_tags(tags);
    nlohmann::json record = {
        {"arn", models::iam::oidc_provider_arn(state_.account(), issuer)},
        {"clients", clients},
        {"created", models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Z)},
        {"kind", "oidc"},
        {"tags", providers::tags_json(sorted)},
        {"thumbprints", thumbprints},
        {"url", issuer},
    };
    return insert_provider(std::move(record));
}

namespace {

// Checks `arn` and `client`, then rewrites the client IDs of the OIDC provider `arn` by `edit`.
template <class Edit>
void edit_clients(IamComponents& iam, std::string_view arn, std::string_view client, Edit edit) {
    providers::validate_arn("oidc", arn);
    // Wrapping the one ID in a list applies the length and character rules before the transaction
    // starts.
    providers::validate_clients({std::string(client)});
    iam.catalog().transact([&](catalog::IamState& state) {
        auto& record = providers::lookup_mut(state, "oidc", arn);
        // `clients` is a copy: when `edit` throws, the record's list has not been touched. Entries
        // that are not text are dropped by text_list and so disappear on the write back.
        auto clients = providers::text_list(record, "clients");
        edit(clients);
        record["clients"] = clients;
    });
}

}  // namespace

void Providers::oidc_add_client(std::string_view arn, std::string_view client) {
    edit_clients(state_, arn, client, [&](std::vector<std::string>& clients) {
        // Adding an ID that is already held changes nothing and succeeds, even when the list is
        // full.
        if (std::find(clients.begin(), clients.end(), client) == clients.end()) {
            clients.emplace_back(client);
        }
        // The whole list is checked again after the addition: with 100 held, a new ID makes 101
        // and is refused with "LimitExceeded".
        providers::validate_clients(clients);
    });
}

void Providers::oidc_remove_client(std::string_view arn, std::string_view client) {
    // Removing an ID that is not held succeeds without a change, and removing the last one leaves
    // an empty list.
    edit_clients(state_, arn, client,
                 [&](std::vector<std::string>& clients) { std::erase(clients, client); });
}

void Providers::oidc_thumbprints(std::string_view arn, const std::vector<std::string>& thumbprints) {
    providers::validate_arn("oidc", arn);
    providers::validate_thumbprints(thumbprints);
    state_.catalog().transact([&](catalog::IamState& state) {
        // The given list replaces the stored one; nothing is merged.
        providers::lookup_mut(state, "oidc", arn)["thumbprints"] = thumbprints;
    });
}

}  // namespace quoravin::services::iam::directory
