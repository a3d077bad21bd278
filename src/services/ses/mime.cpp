/*
 * Builds, checks, reads and rewrites mail text as plain strings, and fills templates whose result
 * has the shape that the message builder takes as content. Small helpers append lines ending in CR
 * LF to one growing string, so a message is put together strictly from top to bottom. The reading
 * side finds the header section by the first CR LF CR LF and walks its lines with one splitter.
 * Bad input leaves by exception, so no caller gets half a message, and nothing is kept between
 * calls.
 */
#include "models/json/members.hpp"
#include "services/ses/mime.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/request.hpp"
#include "models/utf8.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/members.hpp"

namespace quoravin::services::ses {
namespace {

bool mime_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void validate_domain(std::string_view domain) {
    if (domain.size() > 253 || domain.find('.') == std::string_view::npos) {
        throw bad_request("Invalid domain");
    }
    // Each turn takes one label, from start to the next dot or the end. For "ab.example" the
    // labels are bytes 0 to 1 and 3 to 9. A leading, doubled or trailing dot yields an empty
    // label, which the length test refuses.
    std::size_t start = 0;
    while (true) {
        auto end = domain.find('.', start);
        auto label =
            domain.substr(start, end == std::string_view::npos ? domain.npos : end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            throw bad_request("Invalid domain");
        }
        for (char c : label) {
            if (!mime_alnum(c) && c != '-') throw bad_request("Invalid domain");
        }
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace quoravin::services::ses

namespace quoravin::services::ses::mime {
namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view separator = "\r\n\r\n";
constexpr std::size_t base64_line = 76;
constexpr std::size_t raw_line_limit = 1000;

using models::json::member_of;

bool all_ascii(std::string_view text) {
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and pass the comparison.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The lines of `text` split at LF, a CR directly before each LF removed; a text that ends in LF
// has an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // The CR goes only when an LF followed it. A last line without LF keeps its CR, because
        // there it is not part of a line end. The views point into the given text, which must
        // outlive them.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

bool continuation(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

void append_base64_lines(std::string& out, std::string_view bytes) {
    // Encoding the whole text first and cutting afterwards keeps padding at the very end. 57 bytes
    // become exactly one line of 76 characters and 114 bytes become two; empty input adds no line
    // at all.
    auto encoded = models::base64::encode(bytes);
    for (std::size_t at = 0; at < encoded.size(); at += base64_line) {
        out.append(encoded, at, base64_line);
        out += crlf;
    }
}

void append_line(std::string& out, std::string_view text) {
    out += text;
    out += crlf;
}

std::string join(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        if (!joined.empty()) joined += ", ";
        joined += text;
    }
    return joined;
}

// "Sat, 5 Dec 2026 09:04:05 +0000".
std::string mail_date(models::date_time::Instant now) {
    // The English names are spelled out because mail dates require them, whereas strftime would
    // follow the process locale. The arrays are indexed by tm_wday, where 0 is Sunday, and tm_mon,
    // where 0 is January, so their order must stay.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds towards the past, so an instant half a second before the epoch gives -1 and not
    // 0.
    auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

bool reserved_header(std::string_view name) {
    static constexpr std::array<std::string_view, 9> reserved{
        "to",           "cc",           "bcc",
        "from",         "subject",      "message-id",
        "mime-version", "content-type", "content-transfer-encoding"};
    // Lower-casing comes first, so "BCC" and "Bcc" are both caught; new entries in the table must
    // be lower case. "bcc" is listed although the builder writes no such line, which keeps a
    // custom header from adding one.
    auto lower = models::request::ascii_lower(name);
    for (auto word : reserved) {
        if (lower == word) return true;
    }
    return false;
}

void append_custom_headers(std::string& out, const nlohmann::json& content) {
    auto headers = member_of(content, "Headers");
    if (headers == nullptr || !headers->is_array()) return;
    for (const auto& entry : *headers) {
        auto name = models::json::text_member(entry, "Name");
        if (name == nullptr) throw bad_request("Header name required");
        auto value = models::json::text_member(entry, "Value");
        if (value == nullptr) throw bad_request("Header value required");
        bool valid = !name->empty() && !reserved_header(*name);
        // With letters, digits and hyphens alone, a name can hold no colon, blank or line break.
        // Together with the check of the value, this makes one entry exactly one header line.
        for (char c : *name) valid = valid && (mime_alnum(c) || c == '-');
        if (!valid) throw bad_request("Invalid or reserved custom MIME header");
        out += *name;
        out += ": ";
        append_line(out, safe_header(*value));
    }
}

std::string attachment(const nlohmann::json& entry, std::string_view boundary) {
    auto file_name = models::json::text_member(entry, "FileName");
    if (file_name == nullptr) throw bad_request("Attachment FileName required");
    // Called for its exception; the returned copy is dropped. The name is later written inside
    // double quotes in two header lines, which is why the next test refuses quotes and backslashes
    // instead of escaping them.
    safe_header(*file_name);
    if (file_name->find_first_of("\"\\") != std::string::npos) {
        throw bad_request("Invalid attachment filename");
    }
    auto raw = models::json::text_member(entry, "RawContent");
    if (raw == nullptr) throw bad_request("Attachment RawContent required");
    // The content is decoded here and encoded again below, so the output has its own line length
    // of 76 whatever the layout of the input, and text that does not decode is refused.
    auto content = models::base64::decode(*raw);
    if (!content) throw bad_request("Attachment must be base64");
    auto type_member = models::json::text_member(entry, "ContentType");
    auto type = safe_header(type_member ? *type_member : "application/octet-stream");
    auto disposition_member = models::json::text_member(entry, "ContentDisposition");
    const std::string disposition = disposition_member ? *disposition_member : "ATTACHMENT";
    if (disposition != "ATTACHMENT" && disposition != "INLINE") {
        throw bad_request("Invalid attachment disposition");
    }
    std::string out;
    // The entity opens with its delimiter but does not close the multipart: the caller writes the
    // final delimiter after the last attachment.
    append_line(out, "--" + std::string(boundary));
    append_line(out, "Content-Type: " + type + "; name=\"" + *file_name + "\"");
    append_line(out, "Content-Disposition: " + models::request::ascii_lower(disposition) +
                         "; filename=\"" + *file_name + "\"");
    append_line(out, "Content-Transfer-Encoding: base64");
    if (auto id = models::json::text_member(entry, "ContentId")) {
        append_line(out, "Content-ID: <" + safe_header(*id) + ">");
    }
    out += crlf;
    append_base64_lines(out, *content);
    return out;
}

std::string ascii_trimmed(std::string_view text) {
    return std::string(models::request::trim_space(text));
}

// A placeholder "{{ name }}" at `at`: the name and the offset after the closing braces.
std::optional<std::pair<std::string_view, std::size_t>> placeholder(std::string_view text,
                                                                    std::size_t at) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    auto name_char = [](char c) { return mime_alnum(c) || c == '_' || c == '.' || c == '-'; };
    if (text.substr(at, 2) != "{{") return std::nullopt;
    // In "Hi {{ name }}!" with at = 3, the scan starts at 5, the name covers 6 to 9, the braces
    // are found at 11 and the returned offset is 13. Blanks are optional on both sides, but an
    // empty name or a missing "}}" makes the text no placeholder, and it is then kept literally.
    auto i = at + 2;
    while (i < text.size() && space(text[i])) ++i;
    auto name_start = i;
    while (i < text.size() && name_char(text[i])) ++i;
    if (i == name_start) return std::nullopt;
    auto name = text.substr(name_start, i - name_start);
    while (i < text.size() && space(text[i])) ++i;
    if (text.substr(i, 2) != "}}") return std::nullopt;
    return std::pair{name, i + 2};
}

// The text that the data's value at the dotted `name` stands for; nothing when it is missing.
std::optional<std::string> lookup(const nlohmann::json& data, std::string_view name) {
    const nlohmann::json* current = &data;
    std::size_t start = 0;
    while (true) {
        auto end = name.find('.', start);
        auto segment = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
        // "user.name" needs an object at both steps. Since the name is split at each dot, a key
        // that itself contains a dot cannot be reached.
        if (!current->is_object()) return std::nullopt;
        auto found = current->find(std::string(segment));
        if (found == current->end()) return std::nullopt;
        current = &*found;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (current->is_string()) return current->get<std::string>();
    // dump() gives the JSON spelling, such as 3 or true. Null, arrays and objects fall through and
    // count as missing.
    if (current->is_number() || current->is_boolean()) return current->dump();
    return std::nullopt;
}

AwsError too_large() { return bad_request("Message exceeds SES size limit"); }

// The part with its placeholders replaced; `budget` is what the render may still produce, and
// the render stops as soon as it would pass it.
std::string render_part(std::string_view text, const nlohmann::json& data, std::size_t& budget) {
    std::string out;
    bool missing = false;
    std::size_t at = 0;
    const auto append = [&](std::string_view piece) {
        // The test comes before the subtraction because budget is unsigned and would wrap around.
        // The budget belongs to the caller, so what one part uses is gone for the next.
        if (piece.size() > budget) throw too_large();
        budget -= piece.size();
        out += piece;
    };
    while (at < text.size()) {
        // The literal run up to the next "{", at least one byte.
        const auto brace = text.find('{', at + 1);
        // A brace that opens no placeholder is written as text and the scan moves on from the next
        // brace. For "{{{x}}" the first "{" is literal and the placeholder is found at offset 1.
        // Inserted values are not scanned again, so braces in the data stay as they are.
        if (auto found = placeholder(text, at)) {
            if (auto value = lookup(data, found->first)) {
                append(*value);
            } else {
                // The gap is noted and the scan goes on, so a part that also passes the size limit
                // is refused for its size.
                missing = true;
            }
            at = found->second;
        } else {
            const auto end = brace == std::string_view::npos ? text.size() : brace;
            append(text.substr(at, end - at));
            at = end;
        }
    }
    if (missing) {
        throw AwsError("MissingRenderingAttribute", "Template data is missing a required variable",
                       400);
    }
    return out;
}

nlohmann::json utf8_text(std::string data) {
    return nlohmann::json{{"Data", std::move(data)}, {"Charset", "UTF-8"}};
}

}  // namespace

std::string safe_header(std::string_view text) {
    // The explicit length 3 is needed: built from the bare literal, the view would end at its
    // leading NUL and the search would find nothing.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        throw bad_request("MIME header injection is forbidden");
    }
    return std::string(text);
}

std::string part(std::string_view content_type, const std::string* data,
                 const std::string* charset_text) {
    if (data == nullptr) throw bad_request("Message body Data must be a string");
    const std::string charset = charset_text ? *charset_text : "UTF-8";
    auto lower = models::request::ascii_lower(charset);
    if (lower != "utf-8" && lower != "utf8" && lower != "ascii" && lower != "us-ascii") {
        throw AwsError("UnsupportedOperation",
                       "Only UTF-8 and ASCII message charsets are implemented", 400);
    }
    // This matches both accepted ASCII spellings. The label is written below in the caller's own
    // spelling, which can hold no line break because it has passed the list above.
    if (lower.find("ascii") != std::string::npos && !all_ascii(*data)) {
        throw bad_request("Non-ASCII text in ASCII body");
    }
    std::string out;
    out += "Content-Type: ";
    out += content_type;
    out += "; charset=";
    append_line(out, charset);
    append_line(out, "Content-Transfer-Encoding: base64");
    out += crlf;
    append_base64_lines(out, *data);
    return out;
}

std::string simple(std::string_view sender, const std::vector<std::string>& to,
                   const nlohmann::json& content, std::string_view message_id,
                   const std::vector<std::string>& reply_to, models::date_time::Instant now) {
    auto subject_member = member_of(content, "Subject");
    auto subject = subject_member ? models::json::text_member(*subject_member, "Data") : nullptr;
    if (subject == nullptr) throw bad_request("Subject.Data is required");
    // Checked before encoding, so a line break is refused even in a subject whose base64 form
    // would hide it.
    safe_header(*subject);
    // A subject with other bytes becomes an encoded word: "é" is the bytes C3 A9, which gives
    // "=?UTF-8?B?w6k=?=".
    auto subject_line =
        all_ascii(*subject) ? *subject : "=?UTF-8?B?" + models::base64::encode(*subject) + "?=";
    safe_header(sender);
    for (const auto& recipient : to) safe_header(recipient);
    // Reply-To texts are header lines as well, so they get the same injection check.
    for (const auto& recipient : reply_to) safe_header(recipient);

    std::string out;
    append_line(out, "From: " + std::string(sender));
    append_line(out, "To: " + join(to));
    append_line(out, "Subject: " + subject_line);
    append_line(out, "Date: " + mail_date(now));
    append_line(out, "Message-ID: <" + std::string(message_id) + "@quoravin>");
    append_line(out, "MIME-Version: 1.0");
    if (!reply_to.empty()) append_line(out, "Reply-To: " + join(reply_to));
    append_custom_headers(out, content);

    std::vector<std::string> entities;
    auto body = member_of(content, "Body");
    if (body != nullptr) {
        // One entity of {"Data", "Charset"?}.
        const auto entity = [](std::string_view content_type, const nlohmann::json& given) {
            return part(content_type, models::json::text_member(given, "Data"),
                        models::json::text_member(given, "Charset"));
        };
        auto text = member_of(*body, "Text");
        // A JSON null counts as absent, but an object without "Data" is an error from part() and
        // does not fall back to the other body.
        if (text != nullptr && !text->is_null()) entities.push_back(entity("text/plain", *text));
        auto html = member_of(*body, "Html");
        if (html != nullptr && !html->is_null()) entities.push_back(entity("text/html", *html));
    }
    // Without this test an empty list would reach the multipart branch and give a message with no
    // parts.
    if (entities.empty()) throw bad_request("Text or HTML body is required");
    std::string body_text;
    if (entities.size() == 1) {
        body_text = std::move(entities.front());
    } else {
        // The boundary need not be random: bodies are base64, whose alphabet has no hyphen, so no
        // content line can look like a delimiter. The outer boundary below has another prefix,
        // which keeps the two levels apart when they are nested.
        auto boundary = "quoravin-alt-" + std::string(message_id);
        append_line(body_text,
                    "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"");
        body_text += crlf;
        // Plain text precedes HTML because multipart/alternative lists its parts from the simplest
        // to the preferred one.
        for (const auto& entity : entities) {
            append_line(body_text, "--" + boundary);
            body_text += entity;
        }
        append_line(body_text, "--" + boundary + "--");
    }

    auto attachments = member_of(content, "Attachments");
    if (attachments == nullptr || !attachments->is_array() || attachments->empty()) {
        // No empty line is added between the two: body_text begins with its own Content-Type line,
        // which continues the message's headers, and brings the empty line itself.
        return out + body_text;
    }
    auto boundary = "quoravin-mixed-" + std::string(message_id);
    append_line(out, "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    out += crlf;
    append_line(out, "--" + boundary);
    // The same text now serves as the first part of the mixed message, so its Content-Type line
    // describes that part and not the message.
    out += body_text;
    for (const auto& entry : *attachments) out += attachment(entry, boundary);
    append_line(out, "--" + boundary + "--");
    return out;
}

void validate_raw(std::string_view raw) {
    auto end = raw.find(separator);
    if (end == std::string_view::npos) {
        throw bad_request("Raw MIME requires CRLF headers and body separator");
    }
    auto section = raw.substr(0, end);
    if (section.find('\0') != std::string_view::npos) {
        throw bad_request("Raw MIME headers contain NUL");
    }
    std::size_t start = 0;
    // The walk covers the body as well as the headers. The length counts a CR but not the LF. When
    // the message ends in LF, start equals the size, the search finds nothing and the loop ends
    // with a length of 0.
    while (start <= raw.size()) {
        auto line_end = raw.find('\n', start);
        auto length = (line_end == std::string_view::npos ? raw.size() : line_end) - start;
        if (length > raw_line_limit) throw bad_request("Raw MIME line exceeds 1000 octets");
        if (line_end == std::string_view::npos) break;
        start = line_end + 1;
    }
    if (!header(raw, "From")) throw bad_request("Raw MIME From header is required");
    // The repaired copy needs a name of its own, because the lines are views into it.
    const auto text = models::utf8::make_valid(section);
    for (auto line : lines_of(text)) {
        // The section stops at the first CR LF CR LF, so an empty line inside it comes from bare
        // LF ends, as in "A: 1", LF, LF, "B: 2".
        if (line.empty()) throw bad_request("Malformed MIME header");
        if (!continuation(line) && line.find(':') == std::string_view::npos) {
            throw bad_request("Malformed MIME header");
        }
    }
}

std::vector<std::string> headers(std::string_view raw, std::string_view name) {
    std::vector<std::string> values;
    // A message that begins with its empty line has no header lines: what follows is the body.
    if (raw.starts_with(crlf)) return values;
    auto text = models::utf8::make_valid(raw);
    std::string_view section = text;
    if (auto end = section.find(separator); end != std::string_view::npos) {
        section = section.substr(0, end);
    }
    auto wanted = models::request::ascii_lower(name);
    bool in_wanted = false;
    for (auto line : lines_of(section)) {
        if (continuation(line)) {
            if (in_wanted) {
                values.back() += ' ';
                values.back() += models::utf8::trim_white_space(line);
            }
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        in_wanted = models::request::ascii_lower(line.substr(0, colon)) == wanted;
        if (in_wanted) {
            values.emplace_back(models::utf8::trim_white_space(line.substr(colon + 1)));
        }
    }
    return values;
}

std::optional<std::string> header(std::string_view raw, std::string_view name) {
    auto values = headers(raw, name);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

std::vector<std::string> address_list(std::string_view value) {
    std::vector<std::string> out;
    bool quoted = false;
    int angle = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        if (quoted) {
            if (c == '\\') {
                // Skips the escaped byte, so a backslash before a quote does not end the quoted
                // string.
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == ',' && angle == 0) {
            auto item = models::utf8::trim_white_space(value.substr(start, i - start));
            if (!item.empty()) out.emplace_back(item);
            start = i + 1;
        }
    }
    return out;
}

std::string strip_bcc(std::string_view raw) {
    auto end = raw.find(separator);
    if (end == std::string_view::npos || raw.starts_with(crlf)) return std::string(raw);
    std::string out;
    bool dropping = false;
    for (auto line : lines_of(raw.substr(0, end))) {
        // The flag lasts over the continuation lines of a Bcc header and is set anew at the next
        // header line, so several Bcc headers are dropped wherever they stand.
        if (dropping && continuation(line)) continue;
        dropping = line.size() >= 4 && models::request::ascii_lower(line.substr(0, 4)) == "bcc:";
        if (!dropping) append_line(out, line);
    }
    // The section was cut before the separator, so the last kept line got its CR LF from
    // append_line and this one makes the empty line.
    out += crlf;
    out += raw.substr(end + separator.size());
    return out;
}

std::string address(std::string_view text) {
    // NUL is refused with CR and LF: a display name is written into header lines as given.
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
        !all_ascii(text)) {
        throw bad_request("Invalid email address");
    }
    if (auto open = text.find('<'); open != std::string_view::npos) {
        if (!text.ends_with('>') || open + 1 == text.size()) {
            throw bad_request("Invalid display address");
        }
        text = text.substr(open + 1, text.size() - open - 2);
    }
    auto bare = ascii_trimmed(text);
    auto at = bare.find('@');
    // The offset of "@" is also the length of the local part, so this refuses an empty one and one
    // over 64 bytes; a second "@" is refused too.
    if (at == std::string::npos || at == 0 || at > 64 ||
        bare.find('@', at + 1) != std::string::npos) {
        throw bad_request("Invalid email address");
    }
    for (char c : std::string_view(bare).substr(0, at)) {
        // Values below 33 are the control characters and the space. A nested "<" left over from
        // the display form is caught here as well.
        if (static_cast<unsigned char>(c) < 33 ||
            std::string_view("<>(),;:\\[]").find(c) != std::string_view::npos) {
            throw bad_request("Invalid email address");
        }
    }
    validate_domain(std::string_view(bare).substr(at + 1));
    return bare;
}

std::vector<std::string> author_addresses(std::string_view raw,
                                          std::span<const std::string_view> names) {
    std::vector<std::string> out;
    for (const auto name : names) {
        for (const auto& value : headers(raw, name)) {
            for (const auto& item : address_list(value)) {
                if (item == "<>") continue;  // a null return path names nobody
                auto bare = address(item);
                if (std::find(out.begin(), out.end(), bare) == out.end())
                    out.push_back(std::move(bare));
            }
        }
    }
    return out;
}

void validate_template(const nlohmann::json& record) {
    for (const char* key : {"Subject", "Text", "Html"}) {
        if (auto text = models::json::text_member(record, key);
            text && text->size() > max_template_part_bytes)
            throw bad_request("Template part exceeds 500 KB");
    }
}

void validate_template_data(std::string_view data) {
    if (data.size() > max_template_data_bytes) throw bad_request("Template data exceeds 256 KB");
}

nlohmann::json render(const nlohmann::json& record, std::string_view data) {
    validate_template(record);
    // Both size checks run before parsing, so data over its limit is refused without being parsed.
    validate_template_data(data);
    nlohmann::json values;
    try {
        values = models::json::parse(data);
    } catch (const models::json::SyntaxError&) {
        throw bad_request("Template data must be valid JSON");
    }
    if (!values.is_object()) throw bad_request("Template data must be an object");
    // One budget serves subject, text and HTML in turn: what the subject uses is no longer there
    // for the bodies.
    std::size_t budget = max_rendered_bytes;
    // Both objects exist even when the template lacks their texts. Passed on to simple(), an empty
    // Subject is then refused for its missing Data, and an empty Body for having neither text nor
    // HTML.
    nlohmann::json out{{"Subject", nlohmann::json::object()}, {"Body", nlohmann::json::object()}};
    if (auto subject = models::json::text_member(record, "Subject")) {
        out["Subject"] = utf8_text(render_part(*subject, values, budget));
    }
    for (const char* key : {"Text", "Html"}) {
        if (auto text = models::json::text_member(record, key)) {
            out["Body"][key] = utf8_text(render_part(*text, values, budget));
        }
    }
    // Attachments are copied as they are: placeholders in them are not replaced and their size
    // does not count against the budget.
    if (auto attachments = member_of(record, "Attachments")) out["Attachments"] = *attachments;
    return out;
}

}  // namespace quoravin::services::ses::mime
