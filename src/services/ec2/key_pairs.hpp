// Key pairs of an EC2 region: CreateKeyPair (a new pair made by the host's key tool, whose
// private key goes to the caller and nowhere else), ImportKeyPair (a client's public key),
// DescribeKeyPairs and DeleteKeyPair, kept by name in the region's ledger state. The key tool
// runs outside the ledger's lock; the duplicate-name check runs before it (so a taken name costs
// no key) and again in the change that stores the pair, which decides. Holds shared handles
// only; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/ssh_keys.hpp"
#include "models/ec2/catalog.hpp"
#include "models/ec2/keys.hpp"
#include "models/region.hpp"
#include "models/tag.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::ec2::key_pairs {

// What CreateKeyPair returns: the stored pair and the private key, which no record keeps.
struct CreatedKeyPair {
    KeyPair key_pair;
    std::string key_material;
};

// What DescribeKeyPairs asks for.
struct KeyQuery {
    std::vector<std::string> names;
    std::vector<std::string> ids;
    std::vector<DescribeFilter> filters;
};

// 1 to 255 bytes, each ASCII; else "InvalidParameterValue" (400) "Value ({name}) for parameter
// keyName is invalid.".
void check_name(std::string_view name);
// "InvalidKeyPair.Duplicate" (400) "The keypair '{name}' already exists." when `taken`.
void refuse_duplicate(bool taken, std::string_view name);
// The first non-empty line (trimmed) of the material read as strict standard base64 of UTF-8
// text; else "InvalidKey.Format" (400) "Key is not in valid OpenSSH public key format".
std::string decode_public_key(std::string_view material);
// The refusal decode_public_key throws.
AwsError invalid_key_format();

// DeleteKeyPair inside a ledger change: removes the first pair in name order whose name is
// `name` or whose ID is `id` and gives its ID; nothing, and no change, when none matches.
std::optional<std::string> delete_key_pair(ledger::Editor& editor,
                                           const std::optional<std::string>& name,
                                           const std::optional<std::string>& id);

class KeyPairs {
  public:
    KeyPairs(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids,
             clock::ClockHandle clock, clients::ssh_keys::SshKeysHandle keys = nullptr);

    // The name is checked, then refused when taken, before the tool makes a key; a tool failure
    // is "InternalFailure" (500) with the tool's text.
    CreatedKeyPair create(const Region& region, std::string_view name, KeyKind kind,
                          std::vector<Tag> tags) const;
    // The name, the material and its kind ("ssh-rsa" or "ssh-ed25519") are checked, then the
    // name's duplicate; a key the tool cannot fingerprint is "InvalidKey.Format" too.
    KeyPair import(const Region& region, std::string_view name, std::string_view material,
                   std::vector<Tag> tags) const;
    // The region's pairs in name order that the query picks; "InvalidKeyPair.NotFound" for the
    // first requested name, then the first requested ID, that names no pair, and
    // "InvalidParameterValue" for an unknown filter name that a pair reaches.
    std::vector<KeyPair> describe(const Region& region, const KeyQuery& query) const;
    // A new record, not stored: a "key" ID and the clock's time.
    KeyPair record(std::string_view name, KeyKind kind, std::string fingerprint,
                   std::string public_key, std::vector<Tag> tags) const;

  private:
    clients::ssh_keys::SshKeys& keys() const;
    // Stores the record unless its name was taken meanwhile.
    KeyPair store(const Region& region, KeyPair record) const;
    bool taken(const Region& region, std::string_view name) const;

    std::shared_ptr<ledger::Ledger> ledger_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    clients::ssh_keys::SshKeysHandle keys_;
};

}  // namespace quoravin::services::ec2::key_pairs
