// The mail text of SES: builds a MIME message from simple content byte for byte, checks raw
// messages before they are captured, reads and strips their headers, parses addresses and
// domains, and renders templates. Pure functions of their arguments (failures are AwsError with
// status 400); safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"

namespace quoravin::services::ses {

// A domain of at most 253 bytes with at least one "."; every label (an empty last one after a
// trailing dot included) has 1 to 63 letters, digits or "-", and neither begins nor ends with
// "-". Throws BadRequestException "Invalid domain" otherwise.
void validate_domain(std::string_view domain);

}  // namespace quoravin::services::ses

namespace quoravin::services::ses::mime {

// The text unchanged when it holds no NUL, LF or CR; else "MIME header injection is forbidden".
std::string safe_header(std::string_view text);

// One body entity ("text/plain" or "text/html") of the text `data` in `charset` (null: UTF-8):
// its Content-Type and transfer-encoding lines, an empty line and the data in base64 lines of
// 76 characters. No data: "Message body Data must be a string".
std::string part(std::string_view content_type, const std::string* data,
                 const std::string* charset);

// The whole message for simple content ({"Subject": {"Data"}, "Body": {"Text"?, "Html"?},
// "Headers"?, "Attachments"?}). Sender, "To" and "Reply-To" texts are written as given (callers
// pass them through `address` first) but must be header-safe. Every line ends with CR LF.
std::string simple(std::string_view sender, const std::vector<std::string>& to,
                   const nlohmann::json& content, std::string_view message_id,
                   const std::vector<std::string>& reply_to, models::date_time::Instant now);

// Checks a raw message: CR LF CR LF after the headers, no NUL among them, no line over 1000
// octets, a From header, and nothing but header and continuation lines before the separator.
void validate_raw(std::string_view raw);

// The value of the first header `name` (ASCII case ignored), continuation lines joined by one
// space; nothing when there is no such header. `headers`: the value of every header `name`, in
// order.
std::optional<std::string> header(std::string_view raw, std::string_view name);
std::vector<std::string> headers(std::string_view raw, std::string_view name);

// The items of an address-list header value, split at the commas outside quoted strings and
// angle brackets, each trimmed; empty items are left out.
std::vector<std::string> address_list(std::string_view value);

// The bare addresses (`address`) the message's From, Sender and Return-Path headers (or those
// of `names`) name, each once, in that order; a null return path ("<>") names none. Throws the
// refusal of `address`.
inline constexpr std::string_view author_headers[] = {"From", "Sender", "Return-Path"};
std::vector<std::string> author_addresses(std::string_view raw,
                                          std::span<const std::string_view> names = author_headers);

// The message without its Bcc header lines and their continuations; the header section comes
// back with CR LF line ends, the body unchanged.
std::string strip_bcc(std::string_view raw);

// The bare address of "local@domain" or "Display <local@domain>", letter case kept.
std::string address(std::string_view text);

// "Template part exceeds 500 KB" for a template record whose Subject, Text or Html text is
// longer than `max_template_part_bytes`; "Template data exceeds 256 KB" for data longer than
// `max_template_data_bytes` (constants.hpp).
void validate_template(const nlohmann::json& record);
void validate_template_data(std::string_view data);

// A template record ({"Subject"?, "Text"?, "Html"?, "Attachments"?}) rendered with the JSON
// object `data`: simple content whose texts have every {{ name }} replaced. Throws
// MissingRenderingAttribute when a placeholder names no string, number or boolean, the
// refusals of `validate_template` and `validate_template_data`, and "Message exceeds SES size
// limit" as soon as the rendered texts together would pass `max_rendered_bytes`.
nlohmann::json render(const nlohmann::json& record, std::string_view data);

}  // namespace quoravin::services::ses::mime
