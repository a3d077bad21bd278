// The signature check of a browser POST upload: the signing time of the form and the signature
// over its base64 policy text. A free function without shared state; safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;

// Form fields by lower-case name, as the S3 POST front delivers them.
using FormFields = std::map<std::string, std::string, std::less<>>;

// Checks the form's credential ("s3" scope), algorithm, date (within 604800 s in the past and
// 900 s in the future) and the signature of the "policy" field as sent, with `secret`.
// Throws AwsError (403) "IncompleteSignature", "RequestExpired" or "SignatureDoesNotMatch".
void post(const FormFields& fields, std::string_view secret, Instant now);

}  // namespace quoravin::services::iam::authentication::signature
