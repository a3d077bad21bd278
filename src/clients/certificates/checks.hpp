// The text checks the certificate manager shares between its requests and its inspection of
// certificates: the rule for a certificate's domain names and the splitting of PEM certificate
// text into its blocks. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quoravin::clients::certificates {

// Accepts a DNS name of two or more labels (1-63 bytes of ASCII letters, digits and inner "-"),
// at most 253 bytes, optionally after a leftmost "*.", that does not read as an IP address; its
// case is not changed. Throws AwsError "ValidationException" "Domain must be a DNS name with an
// optional leftmost wildcard" (400).
void validate_domain(std::string_view name);

// The PEM certificate blocks of `text`, in order, each from its "-----BEGIN CERTIFICATE-----" to
// its "-----END CERTIFICATE-----" inclusive; white space around and between blocks is ignored.
// Only the markers are examined. Throws AwsError "ValidationException" (400): "Empty PEM
// certificate" when there is no block, "Malformed PEM certificate chain" for anything else.
std::vector<std::string> certificate_blocks(std::string_view text);

}  // namespace quoravin::clients::certificates
