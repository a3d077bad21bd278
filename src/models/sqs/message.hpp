// The SQS message record: `MessageContent`, what a message was sent with, shared once sealed;
// `Message`, that content with its state of delivery; and their JSON form, as the "sqs" catalog
// document and the change log's records carry it. Values, shared freely between threads once
// built; the queues' records and the State that holds them are in records.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::sqs {

// What a message was sent with and where it came from: fixed once the message is stored and
// shared by every later state of it, so that a receive or a visibility change copies only the
// small delivery state. A value until `seal` shares it.
struct MessageContent {
    std::string id;
    std::string body;
    nlohmann::json attrs = nlohmann::json::object();
    nlohmann::json system = nlohmann::json::object();
    std::int64_t sent = 0;
    std::optional<std::string> group;
    std::optional<std::string> dedup;
    std::optional<std::string> sequence;
    std::optional<std::string> source;
    // The digests of the body and of all attributes as the send computed them, so that a
    // receive under the state lock does not hash them again. Not stored: empty when unknown.
    std::string body_md5;
    std::string attrs_md5;
    // The stored form's members that do not change with delivery, written once by `seal` in
    // the four pieces that surround the delivery members; empty when not sealed.
    std::string rendered;
    std::array<std::uint32_t, 3> cuts{};
};
using ContentPtr = std::shared_ptr<const MessageContent>;

// The stored form of a content's attribute maps and body, rendered ahead of `seal`.
struct ContentTexts {
    std::string attrs;
    std::string body;
    std::string system;
};
// Throw what the JSON writer throws for text that is not UTF-8.
ContentTexts render_texts(const MessageContent& content);
// Shares `content` with its stored form rendered, from `texts` when given (which must be
// `render_texts(content)`).
ContentPtr seal(MessageContent content, const ContentTexts* texts = nullptr);

struct Message {
    ContentPtr content = empty_content();
    // The state of delivery.
    std::int64_t available = 0;
    std::optional<std::string> receipt;
    std::int64_t lease_started = 0;
    std::uint64_t receives = 0;
    std::optional<std::int64_t> first;

    const std::string& id() const { return content->id; }
    const std::string& body() const { return content->body; }
    const nlohmann::json& attrs() const { return content->attrs; }
    const nlohmann::json& system() const { return content->system; }
    std::int64_t sent() const { return content->sent; }
    const std::optional<std::string>& group() const { return content->group; }
    const std::optional<std::string>& dedup() const { return content->dedup; }
    const std::optional<std::string>& sequence() const { return content->sequence; }
    const std::optional<std::string>& source() const { return content->source; }
    const std::string& body_md5() const { return content->body_md5; }
    const std::string& attrs_md5() const { return content->attrs_md5; }

    static const ContentPtr& empty_content();
};

nlohmann::json to_json(const Message& message);
// Append what `value.dump()` and `json(text).dump()` write, without an intermediate string.
void append_dump(std::string& out, const nlohmann::json& value);
void append_dump_text(std::string& out, std::string_view text);
// Appends the bytes of `to_json(message).dump()` without building the JSON value.
void append_json(std::string& out, const Message& message);
// The length of those bytes.
std::size_t json_bytes(const Message& message);

// Reads the JSON form. Throws models::json::RecordError (SnapshotError) naming the first problem
// found.
std::shared_ptr<const Message> message_from_json(const nlohmann::json& value,
                                                 const std::string& where);

}  // namespace quoravin::models::sqs
