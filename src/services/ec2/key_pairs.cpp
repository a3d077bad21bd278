/*
 * Creates, imports, lists and deletes key pairs, with the region's ledger as the one shared state.
 * create and import follow the same path: check the input, refuse a taken name, run the key tool,
 * build a record, then store it. The early check reads a state that may have changed by the time
 * the tool is done, so store checks again inside its own update. Describing works in a single
 * ledger read, while deletion is a free function that runs inside an update opened by its caller.
 */
#include "services/ec2/key_pairs.hpp"

#include <algorithm>
#include <utility>

#include "clients/client_error.hpp"
#include "models/base64.hpp"
#include "models/ec2/white_space.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/filters.hpp"

namespace quoravin::services::ec2::key_pairs {
namespace {

namespace white_space = models::ec2::white_space;

// Counted in bytes, which equals characters here because check_name admits ASCII alone.
constexpr std::size_t longest_name = 255;

bool contains(const std::vector<std::string>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

void check_name(std::string_view name) {
    // The cast matters where char is signed: byte 0x80 would otherwise be negative and pass the
    // comparison.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (name.empty() || name.size() > longest_name || !ascii) {
        throw AwsError("InvalidParameterValue",
                       "Value (" + std::string(name) + ") for parameter keyName is invalid.", 400);
    }
}

void refuse_duplicate(bool taken, std::string_view name) {
    if (taken) {
        throw AwsError("InvalidKeyPair.Duplicate",
                       "The keypair '" + std::string(name) + "' already exists.", 400);
    }
}

AwsError invalid_key_format() {
    return AwsError("InvalidKey.Format", "Key is not in valid OpenSSH public key format", 400);
}

std::string decode_public_key(std::string_view material) {
    // Blanks around the whole material are trimmed before decoding, since the strict decoder would
    // refuse them; blanks inside the base64 text still make it fail.
    const auto text = models::base64::decode(white_space::trim(material));
    if (!text || !models::utf8::valid(*text)) throw invalid_key_format();
    std::string_view rest(*text);
    while (!rest.empty()) {
        // Without a newline, end is npos and substr takes the whole rest. For the text "\r\n  \n
        // ssh-rsa AAAAB3  \r\n" the first two lines trim to nothing and the third gives "ssh-rsa
        // AAAAB3".
        const std::size_t end = rest.find('\n');
        const std::string_view line = white_space::trim(rest.substr(0, end));
        if (!line.empty()) return std::string(line);
        // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would not end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    throw invalid_key_format();
}

std::optional<std::string> delete_key_pair(ledger::Editor& editor,
                                           const std::optional<std::string>& name,
                                           const std::optional<std::string>& id) {
    // The first match in name order: the named pair, or the first name holding the ID.
    std::optional<std::string> found;
    if (name && editor.find<KeyPair>(*name) != nullptr) found = *name;
    if (id) {
        const auto& by_id = editor.indexes().key_pairs_by_id;
        const auto it = by_id.find(*id);
        // With both arguments given, still at most one pair goes. For name "b" and the ID of pair
        // "a", found starts as "b" and is replaced by "a", so "b" stays.
        if (it != by_id.end() && !it->second.empty() && (!found || *it->second.begin() < *found)) {
            found = *it->second.begin();
        }
    }
    if (!found) return std::nullopt;
    // Copied before the erase, which takes the record out of the ledger.
    std::string removed = editor.find<KeyPair>(*found)->key_pair_id;
    editor.erase<KeyPair>(*found);
    return removed;
}

KeyPairs::KeyPairs(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids,
                   clock::ClockHandle clock, clients::ssh_keys::SshKeysHandle keys)
    : ledger_(std::move(ledger)),
      ids_(std::move(ids)),
      clock_(std::move(clock)),
      keys_(std::move(keys)) {}

// The handle defaults to null, so the lack of a tool is reported on first use; describing and
// deleting work without one.
clients::ssh_keys::SshKeys& KeyPairs::keys() const {
    if (!keys_) throw AwsError::internal("EC2 key pairs have no key tool");
    return *keys_;
}

bool KeyPairs::taken(const Region& region, std::string_view name) const {
    return ledger_->read(region, [&](const ledger::Ec2State& state) {
        return state.key_pairs.contains(name);
    });
}

KeyPair KeyPairs::store(const Region& region, KeyPair record) const {
    return ledger_->update(region, [&](ledger::Editor& editor) {
        refuse_duplicate(editor.find<KeyPair>(record.key_name) != nullptr, record.key_name);
        // A copy of the name, because the record that holds it is moved away in the same call.
        std::string key = record.key_name;
        return editor.insert_new<KeyPair>(std::move(key), std::move(record));
    });
}

KeyPair KeyPairs::record(std::string_view name, KeyKind kind, std::string fingerprint,
                         std::string public_key, std::vector<Tag> tags) const {
    KeyPair pair;
    pair.key_pair_id = ids_->resource_id("key");
    pair.key_name = std::string(name);
    pair.fingerprint = std::move(fingerprint);
    pair.public_key = std::move(public_key);
    pair.key_type = kind;
    pair.create_time = clock_->now();
    pair.tags = std::move(tags);
    return pair;
}

CreatedKeyPair KeyPairs::create(const Region& region, std::string_view name, KeyKind kind,
                                std::vector<Tag> tags) const {
    check_name(name);
    refuse_duplicate(taken(region, name), name);
    // Taken after the name checks, so a bad or taken name is reported as such even when there is
    // no tool.
    auto& tool = keys();
    clients::ssh_keys::KeyMaterial material;
    std::string fingerprint;
    try {
        material = tool.generate(kind);
        fingerprint = tool.fingerprint(material.public_key, kind);
    } catch (const clients::ClientError& error) {
        throw error.to_aws_error();
    }
    // An ID is drawn only after both tool calls succeeded. If store throws because the name was
    // taken meanwhile, the new private key is dropped with this frame.
    auto stored = store(region, record(name, kind, std::move(fingerprint),
                                       std::move(material.public_key), std::move(tags)));
    return {std::move(stored), std::move(material.private_key)};
}

KeyPair KeyPairs::import(const Region& region, std::string_view name, std::string_view material,
                         std::vector<Tag> tags) const {
    check_name(name);
    auto public_key = decode_public_key(material);
    const auto kind = KeyKind::of_public_key(public_key);
    if (!kind) throw invalid_key_format();
    // Follows the format checks, so bad material under a taken name is refused as
    // InvalidKey.Format, not as a duplicate.
    refuse_duplicate(taken(region, name), name);
    std::string fingerprint;
    try {
        fingerprint = keys().fingerprint(public_key, *kind);
    } catch (const clients::ClientError&) {
        // The tool refusing the key's data: the client's key is at fault, not the host.
        throw invalid_key_format();
    }
    return store(region, record(name, *kind, std::move(fingerprint), std::move(public_key),
                                std::move(tags)));
}

std::vector<KeyPair> KeyPairs::describe(const Region& region, const KeyQuery& query) const {
    return ledger_->read(region, [&](const ledger::Ec2State& state) {
        const auto& pairs = state.key_pairs;
        // Both lookups finish before any pair is selected, so an unknown name or ID fails the
        // whole call, even when other entries match.
        for (const auto& name : query.names) {
            if (!pairs.contains(name)) throw errors::key_pair_not_found(name);
        }
        const auto& by_id = state.indexes.key_pairs_by_id;
        for (const auto& id : query.ids) {
            const auto it = by_id.find(id);
            if (it == by_id.end() || it->second.empty()) throw errors::key_pair_id_not_found(id);
        }
        std::vector<KeyPair> kept;
        for (const auto& entry : pairs) {
            const KeyPair& pair = *entry.second;
            // Names and IDs narrow each other: a pair must be in both lists when both are given.
            // Looping over the pairs rather than the request keeps name order and returns a pair
            // once even if it was named twice.
            if (!query.names.empty() && !contains(query.names, pair.key_name)) continue;
            if (!query.ids.empty() && !contains(query.ids, pair.key_pair_id)) continue;
            // Filters come last, so a pair already dropped by name or ID does not reach them.
            if (filters::passes(pair, query.filters)) kept.push_back(pair);
        }
        return kept;
    });
}

}  // namespace quoravin::services::ec2::key_pairs
