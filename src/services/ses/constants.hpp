// The names of AWS's mail service that SES records and checks carry: the mail domain, the
// regional feedback host, the shapes of the DNS records a user publishes to verify an identity,
// the reply namespace of the query interface and the sender of test renders. Constant data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::services::ses::constants {

inline constexpr std::string_view mail_domain = "amazonses.com";
inline constexpr std::string_view query_namespace = "http://ses.amazonaws.com/doc/2010-12-01/";
inline constexpr std::string_view render_address = "render@quoravin.invalid";
inline constexpr std::string_view spf_value = "v=spf1 include:amazonses.com ~all";

// The mailbox simulator's addresses, lower case: mail to them has that outcome.
inline constexpr std::string_view bounce_address = "bounce@simulator.amazonses.com";
inline constexpr std::string_view complaint_address = "complaint@simulator.amazonses.com";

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

namespace quoravin::services::ses {

// The account's limits, per region: recipients per message and per bulk request, recipients
// within one second and within 24 hours, and the size of the final MIME text.
inline constexpr std::size_t max_recipients = 50;
inline constexpr std::size_t max_bulk_entries = 50;
inline constexpr std::uint64_t max_send_rate = 100;
inline constexpr std::uint64_t max_24_hour_send = 50000;
inline constexpr std::size_t max_message_bytes = 10485760;
inline constexpr std::size_t max_v2_message_bytes = 41943040;
// Templates: the data a render takes, each part of a template, and what a render may produce
// (the message size: a render stops there instead of materialising more).
inline constexpr std::size_t max_template_data_bytes = 262144;
inline constexpr std::size_t max_template_part_bytes = 512000;
inline constexpr std::size_t max_rendered_bytes = max_message_bytes;
// What templates may take: 10,000 in a region, and 64 MiB in all of the account's regions
// together (each counted by its name and stored text), so that they never fill what identities
// and sends need of the catalog.
inline constexpr std::size_t max_templates = 10000;
inline constexpr std::size_t max_stored_template_bytes = 64 * 1024 * 1024;
inline constexpr double seconds_per_day = 86400.0;
// What the checks of a send leave a message record at most, as compact JSON: 50 recipients and
// the sender of at most 318 bytes (a quote in a local part written as two), the names and
// numbers around them (its tags go to the mailbox alone).
inline constexpr std::size_t max_message_record_bytes = 20 * 1024;

}  // namespace quoravin::services::ses
