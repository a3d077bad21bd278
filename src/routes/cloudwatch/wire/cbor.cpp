/*
 * Decodes one CBOR item from a request body into JSON and encodes JSON back into CBOR bytes.
 * Reading is a recursive descent: CborReader moves one cursor over the caller's bytes, item()
 * picks a branch by major type, and arrays, maps and tags call back into it. Ill-formed bytes
 * throw Malformed at once, while a well-formed value with no JSON form is only noted and raised
 * after the whole body has been walked. Writing recurses through write(), which appends to one
 * string using head() for lengths and integers and write_float() for floats. timestamp() links
 * member names to the tagged form, which the reader drops again.
 */
#include "routes/cloudwatch/wire/cbor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::cloudwatch::wire {

namespace {

using nlohmann::json;

AwsError cbor_fault(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

// Thrown for a body that is not one well-formed item; turned into "Invalid CBOR" at the top.
struct Malformed {};

// Exponent 0 marks subnormals, counted in steps of 2^-24; other finite values get the implicit
// leading bit back as 1024. For example 0x5380 has exponent 20 and mantissa 896, so it is (896 +
// 1024) × 2^-5 = 60.
double half_value(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    double value;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::quiet_NaN();
    } else {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    }
    // The sign is applied last, so negative zero and negative infinity keep it.
    return (half & 0x8000) ? -value : value;
}

// Keeps pointers into the caller's bytes and copies nothing up front, so those bytes must outlive
// the reader. The cursor only moves forward; one reader serves one read_all().
class CborReader {
  public:
    explicit CborReader(std::string_view bytes)
        : at_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(at_ + bytes.size()) {}

    json read_all() {
        json value = item(0);
        // Leftover bytes are judged before the noted fault, so a body that is both ill-formed and
        // unconvertible is reported as ill-formed.
        if (at_ != end_) throw Malformed{};
        if (fault_) throw cbor_fault(*fault_);
        return value;
    }

  private:
    std::uint8_t byte() {
        if (at_ == end_) throw Malformed{};
        return *at_++;
    }

    std::uint64_t fixed(int size) {
        // The length is checked before any byte is taken. Bytes are big-endian: 01 00 gives 256.
        if (end_ - at_ < size) throw Malformed{};
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) value = (value << 8) | *at_++;
        return value;
    }

    // The argument of a head whose additional information is `info` (0 to 27).
    std::uint64_t argument(int info) {
        if (info < 24) return static_cast<std::uint64_t>(info);
        switch (info) {
            case 24:
                return fixed(1);
            case 25:
                return fixed(2);
            case 26:
                return fixed(4);
            case 27:
                return fixed(8);
            // 28 to 31 end here. 31 arrives only from integers and tags, which have no indefinite
            // form; strings, arrays and maps handle it before asking for an argument.
            default:
                throw Malformed{};
        }
    }

    // Keeps the first fault and lets parsing go on with null in the value's place, so that later
    // ill-formed bytes are still found. The pointer is stored as it is, so pass string literals
    // only.
    void fault(const char* message) {
        if (!fault_) fault_ = message;
    }

    // Consumes the byte only when it is the break. Running out of input throws, which ends the
    // loop over an indefinite item that is never closed.
    bool at_break() {
        if (at_ == end_) throw Malformed{};
        if (*at_ != 0xff) return false;
        ++at_;
        return true;
    }

    // A definite string of `major` type, its bytes appended to `out`.
    void chunk(int major, std::uint64_t length, std::string& out) {
        // Compared with what remains before the view is formed, so a huge declared length cannot
        // reach past the end.
        if (length > static_cast<std::uint64_t>(end_ - at_)) throw Malformed{};
        std::string_view slice(reinterpret_cast<const char*>(at_), length);
        // Each chunk is checked by itself, so a character split across two chunks of an indefinite
        // text is refused.
        if (major == 3 && !models::utf8::valid(slice)) throw Malformed{};
        out.append(slice);
        at_ += length;
    }

    std::string string(int major, int info) {
        std::string out;
        if (info != 31) {
            chunk(major, argument(info), out);
            return out;
        }
        while (!at_break()) {
            const std::uint8_t head = byte();
            // Chunks must have the string's own major type and a definite length; an indefinite
            // string inside another is ill-formed.
            if ((head >> 5) != major || (head & 0x1f) == 31) throw Malformed{};
            chunk(major, argument(head & 0x1f), out);
        }
        return out;
    }

    json item(int depth) {
        const std::uint8_t head = byte();
        const int major = head >> 5;
        const int info = head & 0x1f;
        switch (major) {
            case 0: {
                const auto value = argument(info);
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    fault("Integer out of range");
                    return nullptr;
                }
                return static_cast<std::int64_t>(value);
            }
            case 1: {
                const auto value = argument(info);
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    fault("Integer out of range");
                    return nullptr;
                }
                // The encoded argument n stands for -1 - n. The largest accepted n, 2^63 - 1,
                // gives the signed 64-bit minimum without overflow.
                return -1 - static_cast<std::int64_t>(value);
            }
            case 2:
                // The bytes are read although they are discarded, to move the cursor past them and
                // to catch truncation.
                string(2, info);
                fault("Unsupported CBOR value");
                return nullptr;
            case 3:
                return string(3, info);
            case 4:
                return array(info, depth + 1);
            case 5:
                return map(info, depth + 1);
            case 6: {
                if (depth + 1 > kMaxDepth) throw Malformed{};
                const auto tag = argument(info);
                // The inner item is read before the tag is judged, so a fault inside it is noted
                // first: an unsupported tag around a NaN reports "Nonfinite number".
                json inner = item(depth + 1);
                if (tag != 1) {
                    fault("Unsupported CBOR value");
                    return nullptr;
                }
                return inner;
            }
            default:
                return simple(info);
        }
    }

    json array(int info, int depth) {
        if (depth > kMaxDepth) throw Malformed{};
        json out = json::array();
        if (info == 31) {
            while (!at_break()) out.push_back(item(depth));
            return out;
        }
        const auto count = argument(info);
        // Every element takes at least one byte.
        if (count > static_cast<std::uint64_t>(end_ - at_)) throw Malformed{};
        for (std::uint64_t i = 0; i < count; ++i) out.push_back(item(depth));
        return out;
    }

    // The key's type is peeked from its head, because the decoded JSON no longer tells it
    // reliably. Key and value are both consumed even when the key is refused, which keeps the
    // cursor in step for the next pair.
    void member(json& out, int depth) {
        const bool text_key = at_ != end_ && (*at_ >> 5) == 3;
        json key = item(depth);
        json value = item(depth);
        if (!text_key) {
            fault("Map keys must be text");
            return;
        }
        out[key.get<std::string>()] = std::move(value);
    }

    json map(int info, int depth) {
        if (depth > kMaxDepth) throw Malformed{};
        json out = json::object();
        if (info == 31) {
            while (!at_break()) member(out, depth);
            return out;
        }
        const auto count = argument(info);
        // A pair takes at least two bytes. Halving the remainder avoids the overflow that doubling
        // the count could cause: with 5 bytes left, at most 2 pairs are accepted.
        if (count > static_cast<std::uint64_t>(end_ - at_) / 2) throw Malformed{};
        for (std::uint64_t i = 0; i < count; ++i) member(out, depth);
        return out;
    }

    json simple(int info) {
        double value;
        switch (info) {
            case 20:
                return false;
            case 21:
                return true;
            case 22:
            case 23:
                return nullptr;
            case 25:
                value = half_value(static_cast<std::uint16_t>(fixed(2)));
                break;
            case 26: {
                const auto bits = static_cast<std::uint32_t>(fixed(4));
                float single;
                std::memcpy(&single, &bits, sizeof single);
                value = single;
                break;
            }
            case 27: {
                const auto bits = fixed(8);
                std::memcpy(&value, &bits, sizeof value);
                break;
            }
            default:
                // Other simple values, and a break outside an indefinite container.
                throw Malformed{};
        }
        // One check for all three widths, since JSON has no infinity or NaN.
        if (!std::isfinite(value)) {
            fault("Nonfinite number");
            return nullptr;
        }
        return value;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::optional<const char*> fault_;
};

// Writes the major type in the top three bits and the value in the shortest form that fits,
// big-endian. For example 500 under major type 0 becomes 19 01 f4.
void head(std::string& out, int major, std::uint64_t value) {
    const auto type = static_cast<char>(major << 5);
    if (value < 24) {
        out.push_back(static_cast<char>(type | static_cast<char>(value)));
        return;
    }
    int size;
    if (value <= 0xff) {
        out.push_back(static_cast<char>(type | 24));
        size = 1;
    } else if (value <= 0xffff) {
        out.push_back(static_cast<char>(type | 25));
        size = 2;
    } else if (value <= 0xffffffffULL) {
        out.push_back(static_cast<char>(type | 26));
        size = 4;
    } else {
        out.push_back(static_cast<char>(type | 27));
        size = 8;
    }
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The half-precision bits holding `value` exactly, if any.
std::optional<std::uint16_t> half_bits(double value) {
    // signbit rather than a comparison with zero, so that -0.0 keeps its sign.
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(value);
    if (magnitude == 0) return sign;
    if (std::isinf(magnitude)) return static_cast<std::uint16_t>(sign | 0x7c00);
    int exponent;
    std::frexp(magnitude, &exponent);  // magnitude = m × 2^exponent, m in [0.5, 1)
    // frexp scales to [0.5, 1) while a half's significand lies in [1, 2), hence the minus one; 15
    // is the format's bias. For 1.5, exponent is 1, biased is 15 and the fraction below is 1536 -
    // 1024 = 512, giving 0x3e00.
    const int biased = exponent - 1 + 15;
    std::uint16_t bits;
    if (biased >= 1 && biased <= 30) {
        const double fraction = std::ldexp(magnitude, 11 - exponent) - 1024;  // 10-bit mantissa
        if (fraction != std::floor(fraction)) return std::nullopt;
        bits = static_cast<std::uint16_t>((biased << 10) | static_cast<int>(fraction));
    } else if (biased < 1) {
        // Counts in steps of 2^-24, the smallest half. 2^-25 would be 0.5 steps and is refused as
        // inexact.
        const double fraction = std::ldexp(magnitude, 24);
        if (fraction != std::floor(fraction) || fraction < 1 || fraction > 1023) {
            return std::nullopt;
        }
        bits = static_cast<std::uint16_t>(fraction);
    } else {
        return std::nullopt;
    }
    if (half_value(bits) != magnitude) return std::nullopt;
    return static_cast<std::uint16_t>(sign | bits);
}

void write_float(std::string& out, double value) {
    if (auto half = half_bits(value)) {
        out.push_back(static_cast<char>(0xf9));
        out.push_back(static_cast<char>(*half >> 8));
        out.push_back(static_cast<char>(*half & 0xff));
        return;
    }
    const auto single = static_cast<float>(value);
    // A round trip through float proves that nothing is lost. Near 1.7 billion floats are 128
    // apart, so most whole-second times there need the double form.
    if (static_cast<double>(single) == value) {
        std::uint32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        out.push_back(static_cast<char>(0xfa));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(static_cast<char>(0xfb));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// `stamped` says whether the value sits under a timestamp member. Arrays pass it on to their
// elements; objects decide it afresh from each key.
void write(std::string& out, const json& value, bool stamped) {
    if (stamped && value.is_number()) {
        head(out, 6, 1);
        write_float(out, value.get<double>());
        return;
    }
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
        case json::value_t::binary:
            out.push_back(static_cast<char>(0xf6));
            return;
        case json::value_t::boolean:
            out.push_back(static_cast<char>(value.get<bool>() ? 0xf5 : 0xf4));
            return;
        case json::value_t::number_integer: {
            const auto number = value.get<std::int64_t>();
            if (number >= 0) {
                head(out, 0, static_cast<std::uint64_t>(number));
            } else {
                // Adding one before negating keeps the signed minimum from overflowing. For
                // example -25 is written with argument 24.
                head(out, 1, static_cast<std::uint64_t>(-(number + 1)));
            }
            return;
        }
        case json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // Integers above the signed maximum would be refused by the reader above, so they go
            // out as floats, at the cost of low digits.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                write_float(out, static_cast<double>(number));
            } else {
                head(out, 0, number);
            }
            return;
        }
        case json::value_t::number_float:
            write_float(out, value.get<double>());
            return;
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            head(out, 3, text.size());
            out.append(text);
            return;
        }
        case json::value_t::array:
            head(out, 4, value.size());
            for (const auto& element : value) write(out, element, stamped);
            return;
        case json::value_t::object: {
            // Pointers to the keys held by `value`, valid because it is not changed while they are
            // in use.
            std::vector<const std::string*> keys;
            keys.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
            // Length decides before content, so "b" precedes "aa", unlike plain alphabetical
            // order.
            std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
                return a->size() != b->size() ? a->size() < b->size() : *a < *b;
            });
            head(out, 5, keys.size());
            for (const auto* key : keys) {
                head(out, 3, key->size());
                out.append(*key);
                write(out, value.at(*key), timestamp(*key));
            }
            return;
        }
    }
}

}  // namespace

json read_cbor(std::string_view bytes) {
    try {
        return CborReader(bytes).read_all();
    } catch (const Malformed&) {
        // Only structural failures are translated here; a conversion fault leaves read_all()
        // already in its final form.
        throw cbor_fault("Invalid CBOR");
    }
}

// Matches exactly and affects writing only. A number under another name, such as StartTime, is
// written without the tag.
bool timestamp(std::string_view name) {
    return name == "Timestamp" || name == "Timestamps" || name == "LastModified" ||
           name == "StateUpdatedTimestamp" || name == "StateTransitionedTimestamp" ||
           name == "AlarmConfigurationUpdatedTimestamp";
}

std::string to_cbor(const json& value, std::string_view member) {
    std::string out;
    // Naming the member lets a bare value, such as an array of times, be written as it would be
    // inside its object.
    write(out, value, !member.empty() && timestamp(member));
    return out;
}

}  // namespace quoravin::routes::cloudwatch::wire
