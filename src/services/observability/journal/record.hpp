// Journal records and the frames that carry them in segment files. Plain values; encoding and
// decoding are pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/observability/delivery_receipt.hpp"

namespace quoravin::services::observability::journal {

// Compact JSON text (no spaces); invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string json_text(const nlohmann::json& value);

using models::observability::DeliveryReceipt;

struct Record {
    std::uint64_t sequence = 0;  // assigned by the journal
    std::string id;              // an append with an id already present is idempotent
    std::int64_t created_ms = 0;
    std::string kind;  // "audit", "resource" or "guest"
    nlohmann::json payload = nlohmann::json::object();
    bool intent = false;  // a later record with the same id replaces an intent
    std::vector<DeliveryReceipt> receipts;
    // Not stored: read back from the payload (changed_state). An append that hands in the
    // payload's text alone says it here.
    bool changed_state = false;

    bool pending() const;
};

// Whether a record is the audit event of a call that changed state: a call that is not read-only,
// named, answered with success and without an error code. The journal's history keeps a share
// of its bound for these, so that read-only and failed calls cannot evict them.
bool changed_state(std::string_view kind, const nlohmann::json& payload);

// Records are shared immutable values: readers hold copies of the pointers, not of the payloads.
using RecordPtr = std::shared_ptr<const Record>;

// The record object with its members in declared order, compact.
void append_record_json(std::string& out, const Record& record);

// A payload as records carry it in frames: compact JSON text.
std::string payload_text(const nlohmann::json& payload);

// The members of a record other than its payload, as the journal keeps them in memory.
struct RecordHead {
    std::uint64_t sequence = 0;
    std::string id;
    std::int64_t created_ms = 0;
    std::string kind;
    bool intent = false;
    std::vector<DeliveryReceipt> receipts;
};

// The body of the Put frame of a record whose payload is already compact text (byte for byte the
// body encode_frame_body gives for the same record). `payload_at` receives the offset of the
// payload in the body.
std::string put_body(const RecordHead& head, std::string_view payload, std::size_t* payload_at);

// The same body in three parts, so that the payload is never copied into a body of its own and
// most of the checksum is taken before the sequence is known: the opening up to and including
// `"payload":` (it holds the sequence), the payload, and the closing after it.
std::string put_opening(const RecordHead& head);
// The fewest bytes put_opening can give for a record of this id, creation time and kind, whatever
// its sequence.
std::size_t put_opening_floor(std::string_view id, std::int64_t created_ms, std::string_view kind);
std::string put_closing(bool intent, const std::vector<DeliveryReceipt>& receipts);

// The 8 bytes that lead a frame: little-endian body length and CRC-32.
void append_frame_header(std::string& out, std::uint32_t length, std::uint32_t crc);
// One of those two fields, read from its first byte.
std::uint32_t frame_field(const char* bytes);

struct HeaderFrame {
    std::uint32_t schema = 1;
    std::string account;
};
struct PutFrame {
    RecordPtr record;
};
struct ReceiptFrame {
    std::string id;
    DeliveryReceipt receipt;
};
struct DropFrame {
    std::string id;
};
using Frame = std::variant<HeaderFrame, PutFrame, ReceiptFrame, DropFrame>;

// What a Put frame's body adds around the record object: {"frame":"Put","record": … }.
inline constexpr std::size_t kPutWrapping = 25;

// Largest frame body; a frame on disk is 8 bytes of length and CRC-32, then the body.
inline constexpr std::size_t kMaxFrameBody = 2'097'152;
inline constexpr std::size_t kFrameOverhead = 8;

// A post its caller writes starts at most this far past the end of the frames all written before
// it, and its frames take at most kDirectFrameBound bytes: an opening takes an unfinished frame
// this close to the end of the last segment for a post whose writer died, not for damage.
inline constexpr std::uint64_t kDirectWindow = 1'048'576;
inline constexpr std::uint64_t kDirectFrameBound = 262'144;

std::string encode_frame_body(const Frame& frame);
// A complete frame: little-endian length, little-endian CRC-32 of the body, the body.
std::string encode_frame(std::string_view body);
// Throws std::invalid_argument when the body is not exactly one valid frame object.
Frame decode_frame_body(std::string_view body);
// Where the first whole, sound frame after `offset` starts in `segment`, if any. A crash leaves
// nothing sound after the frame it tore (but see kDirectWindow), so a bad frame followed by a
// sound one is damage.
std::optional<std::size_t> good_frame_after(std::string_view segment, std::size_t offset);
// A frame that takes `bytes` bytes on disk (at least kFillerBytes) and changes nothing when read:
// the drop of an id no record has (spaces).
std::string filler_frame(std::size_t bytes);
inline constexpr std::size_t kFillerBytes = 32;

std::uint32_t crc32_of(std::string_view bytes);
// The CRC-32 of `bytes` following bytes whose CRC-32 is `crc`.
std::uint32_t crc32_continue(std::uint32_t crc, std::string_view bytes);
// The CRC-32 of A followed by B, from the CRC-32s of both and the length of B.
std::uint32_t crc32_concat(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace quoravin::services::observability::journal
