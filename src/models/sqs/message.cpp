/*
 * Reads messages from JSON and writes them back as compact text with sorted member names. seal
 * renders a message's content once and notes three cuts where delivery values belong; append_json
 * copies the pieces and fills in the current values, so a new delivery state needs no new
 * rendering. json_bytes works out the same length without writing the text. Content whose rendered
 * text is empty counts as unsealed and is rendered on each call with the same helpers, so both
 * ways must agree.
 */
#include "models/sqs/message.hpp"

#include <charconv>

#include "models/decimal.hpp"
#include "models/json/fields.hpp"
#include "models/json/optional.hpp"
#include "models/json/writer.hpp"
#include "models/utf8.hpp"

namespace quoravin::models::sqs {

namespace {

using models::json::Fields;
using models::json::optional_json;
using nlohmann::json;

}  // namespace

std::shared_ptr<const Message> message_from_json(const json& value, const std::string& where) {
    const Fields read(value, where);
    MessageContent content;
    content.id = read.text("id");
    content.body = read.text("body");
    content.attrs = read.member("attrs");
    content.system = read.member("system");
    content.sent = read.time("sent");
    auto message = std::make_shared<Message>();
    message->available = read.time("available");
    message->receipt = read.optional_text("receipt");
    message->lease_started = read.time("lease_started");
    message->receives = read.counter("receives");
    message->first = read.optional_time("first");
    content.group = read.optional_text("group");
    content.dedup = read.optional_text("dedup");
    content.sequence = read.optional_text("sequence");
    content.source = read.optional_text("source");
    // Whatever the writer refuses stays unrendered: the dump reports it when it is written.
    try {
        // Passes a copy, so that content is still whole for the handler below if rendering throws.
        message->content = seal(content);
    } catch (const json::exception&) {
        message->content = std::make_shared<const MessageContent>(std::move(content));
    }
    return message;
}

// The library's object type sorts its members by name. A member added here also has to be added to
// the append helpers, at its sorted place, or the two texts differ.
json to_json(const Message& message) {
    return json{{"id", message.id()},
                {"body", message.body()},
                {"attrs", message.attrs()},
                {"system", message.system()},
                {"sent", message.sent()},
                {"available", message.available},
                {"receipt", optional_json(message.receipt)},
                {"lease_started", message.lease_started},
                {"receives", message.receives},
                {"first", optional_json(message.first)},
                {"group", optional_json(message.group())},
                {"dedup", optional_json(message.dedup())},
                {"sequence", optional_json(message.sequence())},
                {"source", optional_json(message.source())}};
}

// Uses the library's serializer directly so that the text goes onto the end of out instead of into
// a new string. Like a plain dump, it throws a json exception on text that is not valid UTF-8.
void append_dump(std::string& out, const json& value) {
    nlohmann::detail::serializer<json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    writer.dump(value, false, false, 0);
}

void append_dump_text(std::string& out, std::string_view text) {
    // Stored texts were checked when they came in; anything else gets the dump's own verdict.
    if (models::utf8::valid(text)) {
        models::json::append_string(out, text);
    } else {
        append_dump(out, json(std::string(text)));
    }
}

namespace {

void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_dump_text(out, *text);
    } else {
        out += "null";
    }
}

// A signed or unsigned 64-bit number in decimal.
template <class Number>
void append_number(std::string& out, Number number) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars always has room and
    // its error code need not be looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// The members of a message in byte order of their names, as the dump of `to_json` writes them,
// around the delivery members: up to "available", up to "first", up to "lease_started", and
// from "sent" to the end.
void append_head(std::string& out, std::string_view attrs) {
    out += "{\"attrs\":";
    out += attrs;
    out += ",\"available\":";
}

void append_middle(std::string& out, const MessageContent& content, std::string_view body) {
    out += ",\"body\":";
    out += body;
    out += ",\"dedup\":";
    append_optional(out, content.dedup);
    out += ",\"first\":";
}

void append_identity(std::string& out, const MessageContent& content) {
    out += ",\"group\":";
    append_optional(out, content.group);
    out += ",\"id\":";
    append_dump_text(out, content.id);
    out += ",\"lease_started\":";
}

void append_tail(std::string& out, const MessageContent& content, std::string_view system) {
    out += ",\"sent\":";
    append_number(out, content.sent);
    out += ",\"sequence\":";
    append_optional(out, content.sequence);
    out += ",\"source\":";
    append_optional(out, content.source);
    out += ",\"system\":";
    out += system;
    out += '}';
}

// The delivery members from "lease_started"'s value to "receives"'s.
void append_lease(std::string& out, const Message& message) {
    append_number(out, message.lease_started);
    out += ",\"receipt\":";
    append_optional(out, message.receipt);
    out += ",\"receives\":";
    append_number(out, message.receives);
}

// The length of what `append_optional` writes.
std::size_t optional_bytes(const std::optional<std::string>& text) {
    if (!text) return 4;
    const bool plain = std::all_of(text->begin(), text->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) return text->size() + 2;
    // Kept for each thread so that its capacity is reused between calls.
    thread_local std::string scratch;
    scratch.clear();
    append_optional(scratch, text);
    return scratch.size();
}

// These repeat the member names append_lease writes, for json_bytes to count. They have to change
// together.
constexpr std::string_view receipt_member = ",\"receipt\":";
constexpr std::string_view receives_member = ",\"receives\":";

}  // namespace

// One shared instance, built on first use.
const ContentPtr& Message::empty_content() {
    static const ContentPtr empty = std::make_shared<const MessageContent>();
    return empty;
}

ContentTexts render_texts(const MessageContent& content) {
    ContentTexts out;
    append_dump(out.attrs, content.attrs);
    append_dump_text(out.body, content.body);
    append_dump(out.system, content.system);
    return out;
}

// Takes the content by value, so the caller's object stays as it was. Texts passed in spare the
// rendering, but must be those of this same content, since they are not checked against it.
ContentPtr seal(MessageContent content, const ContentTexts* texts) {
    // Holds texts rendered here until the function ends, because texts then points into it.
    std::optional<ContentTexts> own;
    if (texts == nullptr) texts = &own.emplace(render_texts(content));
    auto& out = content.rendered;
    out.clear();
    out.reserve(texts->attrs.size() + texts->body.size() + texts->system.size() +
                content.id.size() + 160);
    append_head(out, texts->attrs);
    // Each cut is the offset just after a member's colon, where its value goes: "available", then
    // "first", then "lease_started". With attrs rendered as "{}" the head is 9 + 2 + 13 = 24 bytes
    // long, so the first cut is 24.
    content.cuts[0] = static_cast<std::uint32_t>(out.size());
    append_middle(out, content, texts->body);
    content.cuts[1] = static_cast<std::uint32_t>(out.size());
    append_identity(out, content);
    content.cuts[2] = static_cast<std::uint32_t>(out.size());
    append_tail(out, content, texts->system);
    return std::make_shared<const MessageContent>(std::move(content));
}

// Appends to out and leaves what it already holds.
void append_json(std::string& out, const Message& message) {
    const auto& content = *message.content;
    const std::string_view rendered = content.rendered;
    const auto& cuts = content.cuts;
    if (rendered.empty()) {
        // Not sealed: rendered here, the same bytes.
        const auto texts = render_texts(content);
        append_head(out, texts.attrs);
        append_number(out, message.available);
        append_middle(out, content, texts.body);
        if (message.first) {
            append_number(out, *message.first);
        } else {
            out += "null";
        }
        append_identity(out, content);
        append_lease(out, message);
        append_tail(out, content, texts.system);
        return;
    }
    out.append(rendered.substr(0, cuts[0]));
    append_number(out, message.available);
    out.append(rendered.substr(cuts[0], cuts[1] - cuts[0]));
    if (message.first) {
        append_number(out, *message.first);
    } else {
        out += "null";
    }
    out.append(rendered.substr(cuts[1], cuts[2] - cuts[1]));
    // Writes three values at the one cut: the receipt and the receive count follow the lease start
    // directly in name order, so they need no cuts of their own.
    append_lease(out, message);
    out.append(rendered.substr(cuts[2]));
}

// Must equal the length append_json writes. For available 1000, lease_started 0, receives 0 and
// neither first nor receipt, the sealed text grows by 4 + 4 + 1 + 11 + 4 + 12 + 1 = 37 bytes.
std::size_t json_bytes(const Message& message) {
    if (message.content->rendered.empty()) {
        thread_local std::string scratch;
        scratch.clear();
        append_json(scratch, message);
        return scratch.size();
    }
    return message.content->rendered.size() + decimal::written_length(message.available) +
           (message.first ? decimal::written_length(*message.first) : 4) +
           decimal::written_length(message.lease_started) + receipt_member.size() +
           optional_bytes(message.receipt) + receives_member.size() +
           decimal::written_length(message.receives);
}

}  // namespace quoravin::models::sqs
