// The names of AWS's mail service that SES records and checks carry: the mail domain, the
// regional feedback host, the shapes of the DNS records a user publishes to verify an identity,
// the reply namespace of the query interface and the sender of test renders. Constant data.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::ses::constants {

inline constexpr std::string_view mail_domain = "amazonses.com";
inline constexpr std::string_view query_namespace = "http://ses.amazonaws.com/doc/2010-12-01/";
inline constexpr std::string_view render_address = "render@quoravin.invalid";
inline constexpr std::string_view spf_value = "v=spf1 include:amazonses.com ~all";

// "feedback-smtp.<region>.amazonses.com": the MX value's host of a custom MAIL FROM domain.
inline std::string feedback_host(std::string_view region) {
    return "feedback-smtp." + std::string(region) + "." + std::string(mail_domain);
}
// "_amazonses.<domain>": where the verification TXT record of a domain identity lives.
inline std::string verification_record(std::string_view domain) {
    return "_amazonses." + std::string(domain);
}
// "<token>._domainkey.<domain>", a CNAME to "<token>.dkim.amazonses.com".
inline std::string dkim_record(std::string_view token, std::string_view domain) {
    return std::string(token) + "._domainkey." + std::string(domain);
}
inline std::string dkim_target(std::string_view token) {
    return std::string(token) + ".dkim." + std::string(mail_domain);
}

}  // namespace quoravin::services::ses::constants
