// SshKeys: the host seam through which EC2 makes new OpenSSH key pairs and fingerprints public
// keys. The interface names no tool; its implementation (clients/ssh_keygen/) is shared by
// reference counting and safe to call from many threads at once. Every operation throws
// ClientError on failure; no failure text carries key material.
#pragma once

#include <memory>
#include <string>

#include "models/ec2/keys.hpp"

namespace quoravin::clients::ssh_keys {

using models::ec2::keys::KeyKind;

struct KeyMaterial {
    // The private key file exactly as the tool wrote it, final line ending included.
    std::string private_key;
    // The one-line OpenSSH public key, without comment or surrounding white space.
    std::string public_key;
};

class SshKeys {
  public:
    virtual ~SshKeys() = default;

    // A new key pair of the kind without passphrase or comment: RSA keys are 2048 bits with a
    // PEM private key, Ed25519 keys use the tool's own private-key form.
    virtual KeyMaterial generate(KeyKind kind) = 0;
    // The fingerprint of a one-line public key: for RSA the MD5 form without "MD5:", for
    // Ed25519 the SHA-256 base64 without "SHA256:" and with its "=" padding put back.
    virtual std::string fingerprint(const std::string& public_key, KeyKind kind) = 0;
};

using SshKeysHandle = std::shared_ptr<SshKeys>;

}  // namespace quoravin::clients::ssh_keys
