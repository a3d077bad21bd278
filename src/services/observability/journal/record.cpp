/*
 * Turns journal frames into bytes and frame bodies back into typed frames. A frame is an 8-byte
 * header, the body length and then its CRC-32, both little-endian, followed by a JSON object as
 * the body. A Put body can be written whole or as an opening, payload text and a closing; both
 * ways go through the same prefix and suffix helpers, so their layouts agree. Decoding checks
 * field types and throws on a bad one, which the search for the next readable frame uses to pass
 * over bytes that are not a frame.
 */
#include "services/observability/journal/record.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <zlib.h>

#include "models/json/reader.hpp"
#include "models/json/writer.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::observability::journal {

namespace {

// The result refers into `object`, which must outlive it. Only an absent key throws: a field
// present as null is returned, and the caller's type check decides.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) throw std::invalid_argument(std::string("missing field `") + name + "`");
    return *it;
}

std::string string_member(const nlohmann::json& object, const char* name) {
    const auto& value = member(object, name);
    if (!value.is_string()) throw std::invalid_argument(std::string("field `") + name + "` is not a string");
    return value.get<std::string>();
}

Record record_from_json(const nlohmann::json& object) {
    if (!object.is_object()) throw std::invalid_argument("record is not an object");
    Record record;
    const auto& sequence = member(object, "sequence");
    // nlohmann keeps negative and fractional numbers under other types, so -1 or 1.5 is refused
    // here instead of being converted.
    if (!sequence.is_number_unsigned()) throw std::invalid_argument("bad sequence");
    record.sequence = sequence.get<std::uint64_t>();
    record.id = string_member(object, "id");
    const auto& created = member(object, "created_ms");
    // An unsigned value above the int64 maximum would turn negative in the conversion, so
    // 9223372036854775808 is refused, while negative times are accepted.
    if (created.is_number_integer() && (created.is_number_unsigned()
            ? created.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
            : true)) {
        record.created_ms = created.get<std::int64_t>();
    } else {
        throw std::invalid_argument("bad created_ms");
    }
    record.kind = string_member(object, "kind");
    record.payload = member(object, "payload");
    // `intent` is the one optional field: without it the record keeps its default. A present value
    // must still be a boolean.
    if (auto it = object.find("intent"); it != object.end()) {
        if (!it->is_boolean()) throw std::invalid_argument("bad intent");
        record.intent = it->get<bool>();
    }
    const auto& receipts = member(object, "receipts");
    if (!receipts.is_array()) throw std::invalid_argument("bad receipts");
    for (const auto& receipt : receipts) record.receipts.push_back(DeliveryReceipt::from_json(receipt));
    return record;
}

// Shifting fixes the byte order whatever the host's: 0x01020304 is written as 04 03 02 01.
void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

// Compact, with non-ASCII characters left as they are. Ill-formed UTF-8 becomes the replacement
// character; the library's default handler would throw instead.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool Record::pending() const {
    for (const auto& receipt : receipts) {
        if (receipt.pending()) return true;
    }
    return false;
}

namespace {

// A JSON string as json_text writes it; ill-formed UTF-8 goes through json_text itself.
void append_text(std::string& out, const std::string& text) {
    if (models::utf8::valid(text)) {
        models::json::append_string(out, text);
    } else {
        out += json_text(text);
    }
}

// The record object up to and including `"payload":`. Built by the committing thread for every
// frame of a batch, so it writes into `out` without temporaries.
void append_record_prefix(std::string& out, const RecordHead& head) {
    out += R"({"sequence":)";
    out += std::to_string(head.sequence);
    out += R"(,"id":)";
    append_text(out, head.id);
    out += R"(,"created_ms":)";
    out += std::to_string(head.created_ms);
    out += R"(,"kind":)";
    append_text(out, head.kind);
    out += R"(,"payload":)";
}

// The record object after its payload.
void append_record_suffix(std::string& out, bool intent,
                          const std::vector<DeliveryReceipt>& receipts) {
    // Closes the receipts array and the record object, but not the frame around it: whoever writes
    // a Put frame adds that last brace.
    out += intent ? R"(,"intent":true)" : R"(,"intent":false)";
    out += R"(,"receipts":[)";
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        if (i) out += ',';
        receipts[i].append_json(out);
    }
    out += "]}";
}

constexpr std::string_view put_frame_opening = R"({"frame":"Put","record":)";
// The extra 1 is the frame's final brace. A change to the opening text that leaves the constant
// behind stops the build.
static_assert(put_frame_opening.size() + 1 == kPutWrapping);

}  // namespace

std::string payload_text(const nlohmann::json& payload) { return json_text(payload); }

// True only when every condition is met; a missing or mistyped field counts as no change. An
// `errorCode` key rules the record out even if its value is null.
bool changed_state(std::string_view kind, const nlohmann::json& payload) {
    if (kind != "audit" || !payload.is_object()) return false;
    const auto read_only = payload.find("readOnly");
    if (read_only == payload.end() || !read_only->is_boolean() || read_only->get<bool>()) {
        return false;
    }
    if (!payload.contains("eventName") || payload.contains("errorCode")) return false;
    const auto extension = payload.find("quoravin");
    if (extension == payload.end() || !extension->is_object()) return false;
    const auto outcome = extension->find("outcome");
    return outcome != extension->end() && outcome->is_string() &&
           outcome->get_ref<const std::string&>() == "success";
}

void append_record_json(std::string& out, const Record& record) {
    // The head's receipts stay empty because the prefix does not read them; the suffix takes the
    // record's own.
    RecordHead head{record.sequence, record.id, record.created_ms, record.kind, record.intent, {}};
    append_record_prefix(out, head);
    out += json_text(record.payload);
    append_record_suffix(out, record.intent, record.receipts);
}

// `payload` is copied in unchecked, so it must already be JSON text, as payload_text gives.
// `payload_at` receives its offset within the body; the frame header is not counted.
std::string put_body(const RecordHead& head, std::string_view payload, std::size_t* payload_at) {
    std::string out = put_opening(head);
    if (payload_at) *payload_at = out.size();
    out += payload;
    append_record_suffix(out, head.intent, head.receipts);
    out += '}';
    return out;
}

std::string put_opening(const RecordHead& head) {
    std::string out;
    out.reserve(160);
    out += put_frame_opening;
    append_record_prefix(out, head);
    return out;
}

// A lower bound on the size of put_opening, found without building it. For id "a", time 5 and kind
// "audit" it gives 24 + 1 + 51 + 3 + 7 + 1 = 87; a sequence of 12 really takes 88, and escaped
// characters add more.
std::size_t put_opening_floor(std::string_view id, std::int64_t created_ms, std::string_view kind) {
    // These pieces repeat the literals of append_record_prefix, so the two must change together.
    constexpr std::string_view fixed[] = {R"({"sequence":)", R"(,"id":)", R"(,"created_ms":)",
                                          R"(,"kind":)", R"(,"payload":)"};
    std::size_t size = put_frame_opening.size() + 1;  // a sequence of one digit at least
    for (auto part : fixed) size += part.size();
    // A text takes its quotes and at least its own bytes.
    size += id.size() + 2 + kind.size() + 2;
    return size + std::to_string(created_ms).size();
}

std::string put_closing(bool intent, const std::vector<DeliveryReceipt>& receipts) {
    std::string out;
    append_record_suffix(out, intent, receipts);
    out += '}';
    return out;
}

void append_frame_header(std::string& out, std::uint32_t length, std::uint32_t crc) {
    put_le32(out, length);
    put_le32(out, crc);
}

std::uint32_t frame_field(const char* bytes) {
    // Plain char may be signed, and a byte such as 0xff would then spread its sign over the higher
    // bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::string encode_frame_body(const Frame& frame) {
    std::string out;
    std::visit(
        [&out](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, HeaderFrame>) {
                out = R"({"frame":"Header","schema":)" + std::to_string(f.schema) +
                      R"(,"account":)" + json_text(f.account) + "}";
            } else if constexpr (std::is_same_v<F, PutFrame>) {
                out = put_frame_opening;
                append_record_json(out, *f.record);
                out += '}';
            } else if constexpr (std::is_same_v<F, ReceiptFrame>) {
                out = R"({"frame":"Receipt","id":)" + json_text(f.id) + R"(,"receipt":)";
                f.receipt.append_json(out);
                out += '}';
            } else {
                // This branch takes whatever the tests above did not, so a new frame type needs a
                // branch of its own.
                out = R"({"frame":"Drop","id":)" + json_text(f.id) + "}";
            }
        },
        frame);
    return out;
}

// Tries each byte position after `offset`, since a damaged length says nothing about where the
// next frame starts. The strict bound leaves room for at least one body byte and keeps `room` from
// wrapping.
std::optional<std::size_t> good_frame_after(std::string_view segment, std::size_t offset) {
    for (std::size_t at = offset + 1; at + kFrameOverhead < segment.size(); ++at) {
        const std::uint32_t length = frame_field(segment.data() + at);
        const std::size_t room = segment.size() - at - kFrameOverhead;
        // Every body this journal writes is a JSON object: test that before the checksum.
        if (length == 0 || length > kMaxFrameBody || length > room ||
            segment[at + kFrameOverhead] != '{') {
            continue;
        }
        const auto body = segment.substr(at + kFrameOverhead, length);
        if (crc32_of(body) != frame_field(segment.data() + at + 4)) continue;
        try {
            // Decoded only as a test: a matching checksum alone does not prove a frame. A throw
            // moves the search on by one byte.
            decode_frame_body(body);
            return at;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Pads a Drop frame with spaces in its id, one byte each as they need no escaping. The min stops
// the subtraction from wrapping: a request below kFillerBytes still gives the empty-id frame, a
// 24-byte body plus the 8-byte header.
std::string filler_frame(std::size_t bytes) {
    const auto id = std::string(bytes - std::min(bytes, kFillerBytes), ' ');
    return encode_frame(encode_frame_body(DropFrame{id}));
}

std::uint32_t crc32_of(std::string_view bytes) {
    return crc32_continue(static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0)), bytes);
}

// Gives the checksum of A followed by B without reading either again; `length_b` is the length of
// B alone.
std::uint32_t crc32_concat(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
    return static_cast<std::uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
}

// `start` is a finished checksum of the bytes before: continuing that of "ab" with "c" equals
// crc32_of("abc"). Empty input returns `start`.
std::uint32_t crc32_continue(std::uint32_t start, std::string_view bytes) {
    uLong crc = start;
    // zlib takes at most UINT_MAX bytes a call.
    while (!bytes.empty()) {
        auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(crc);
}

std::string encode_frame(std::string_view body) {
    std::string out;
    out.reserve(body.size() + kFrameOverhead);
    append_frame_header(out, static_cast<std::uint32_t>(body.size()), crc32_of(body));
    out += body;
    return out;
}

// Takes the body without its header and does not look at the checksum, which is the caller's to
// compare. Parse errors are rethrown as the same type as the field errors.
Frame decode_frame_body(std::string_view body) {
    nlohmann::json value;
    try {
        value = models::json::parse(body);
    } catch (const std::exception& error) {
        throw std::invalid_argument(error.what());
    }
    if (!value.is_object()) throw std::invalid_argument("frame is not an object");
    const auto kind = string_member(value, "frame");
    if (kind == "Header") {
        const auto& schema = member(value, "schema");
        // Checked at 64 bits before narrowing, or 4294967296 would pass as schema 0.
        if (!schema.is_number_unsigned() ||
            schema.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            throw std::invalid_argument("bad schema");
        }
        return HeaderFrame{schema.get<std::uint32_t>(), string_member(value, "account")};
    }
    if (kind == "Put") {
        return PutFrame{std::make_shared<const Record>(record_from_json(member(value, "record")))};
    }
    if (kind == "Receipt") {
        return ReceiptFrame{string_member(value, "id"),
                            DeliveryReceipt::from_json(member(value, "receipt"))};
    }
    if (kind == "Drop") return DropFrame{string_member(value, "id")};
    throw std::invalid_argument("unknown frame " + kind);
}

}  // namespace quoravin::services::observability::journal
