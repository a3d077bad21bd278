#include "clients/catalog/envelope.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::clients::catalog {

namespace {

// Depth of the deepest array or object (a scalar is 0), without recursion: states come from
// requests and may be deep.
std::size_t nesting_depth(const nlohmann::json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

std::string encode(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
}

std::optional<nlohmann::json> read_json(std::string_view text,
                                       std::vector<std::string>* repeated = nullptr) {
    try {
        models::json::ReadOptions options;
        options.max_depth = max_catalog_depth;
        options.repeated_members = repeated;
        return models::json::parse(text, options);
    } catch (const models::json::SyntaxError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool is_format_one(const nlohmann::json& envelope) {
    const auto format = envelope.find("format");
    if (format == envelope.end() || !format->is_number_integer()) return false;
    return format->is_number_unsigned() ? format->get<std::uint64_t>() == 1
                                        : format->get<std::int64_t>() == 1;
}

}  // namespace

std::string seal_envelope(const nlohmann::json& state, std::string_view name_space,
                          const protection::SecretProtector* protector) {
    // A document the reader would refuse must never be written: it would load as corrupt and
    // the whole catalog would be lost at the next start.
    // Sealed, the state is read on its own; plain, it sits one level inside the envelope.
    if (nesting_depth(state) + (protector ? 0 : 1) >= max_catalog_depth) {
        throw AwsError::internal("Cannot encode catalog");
    }
    nlohmann::json envelope = nlohmann::json::object();
    envelope["format"] = 1;
    envelope["namespace"] = std::string(name_space);
    std::string bytes;
    if (protector) {
        auto sealed = protector->protect(encode(state), name_space);
        // The sealed text is a prefix and base64, with nothing to escape: written as the writer
        // would write it (members in byte order), without a second pass over a text as large as
        // the state.
        const bool plain = std::all_of(sealed.begin(), sealed.end(), [](char c) {
            return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 &&
                   static_cast<unsigned char>(c) < 0x80;
        });
        if (plain) {
            bytes = encode(envelope);
            bytes.pop_back();
            bytes.reserve(bytes.size() + sealed.size() + 16);
            bytes += R"(,"protected":")";
            bytes += sealed;
            bytes += "\"}";
        } else {
            envelope["protected"] = std::move(sealed);
            bytes = encode(envelope);
        }
    } else {
        envelope["state"] = state;
        bytes = encode(envelope);
    }
    if (bytes.size() > max_catalog_bytes) throw AwsError::internal("Catalog exceeds storage limit");
    return bytes;
}

namespace {
// What the writer gathers before handing it on.
constexpr std::size_t envelope_piece = std::size_t{1} << 20;
}  // namespace

EnvelopeWriter::EnvelopeWriter(std::string_view name_space,
                               const protection::SecretProtector* protector, Output out)
    : protector_(protector), out_(std::move(out)) {
    // The members in byte order, as seal_envelope's envelope writes them.
    pending_ = R"({"format":1,"namespace":)";
    pending_ += encode(std::string(name_space));
    if (protector_) {
        sealer_ = protector_->sealer(name_space);
        pending_ += R"(,"protected":")";
    } else {
        pending_ += R"(,"state":)";
    }
}

EnvelopeWriter::~EnvelopeWriter() = default;

namespace {

// The offset of the first quotation mark or backslash in `text` from `at`, or its size: eight
// bytes at a time, since a state's text is mostly the inside of its strings.
std::size_t next_quote_or_backslash(std::string_view text, std::size_t at) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto has = [&](std::uint64_t word, unsigned char c) {
        const std::uint64_t x = word ^ (ones * c);
        return (x - ones) & ~x & highs;
    };
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (has(word, '"') | has(word, '\\')) break;
    }
    for (; at < text.size(); ++at) {
        if (text[at] == '"' || text[at] == '\\') return at;
    }
    return text.size();
}

}  // namespace

void EnvelopeWriter::scan(std::string_view text) {
    // Sealed, the state is read on its own; plain, it sits one level inside the envelope.
    const std::size_t bound = max_catalog_depth - (protector_ ? 0 : 1);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
                continue;
            }
            at = next_quote_or_backslash(text, at);
            if (at == text.size()) break;
            if (text[at] == '\\') {
                escaped_ = true;
            } else {
                in_string_ = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                break;
            case '[':
            case '{':
                if (++depth_ >= bound) throw AwsError::internal("Cannot encode catalog");
                break;
            case ']':
            case '}':
                if (depth_ > 0) --depth_;
                break;
            default:
                break;
        }
    }
}

void EnvelopeWriter::add(std::string_view text) {
    scan(text);
    text_bytes_ += text.size();
    if (sealer_) {
        sealer_->add(text, pending_);
    } else {
        pending_ += text;
    }
    flush(false);
}

void EnvelopeWriter::flush(bool all) {
    if (!all && pending_.size() < envelope_piece) return;
    file_bytes_ += pending_.size();
    if (file_bytes_ > max_catalog_bytes) throw AwsError::internal("Catalog exceeds storage limit");
    out_(pending_);
    pending_.clear();
}

std::uint64_t EnvelopeWriter::finish() {
    if (sealer_) {
        sealer_->finish(pending_);
        pending_ += "\"}";
    } else {
        pending_ += '}';
    }
    flush(true);
    return text_bytes_;
}

std::size_t sealed_envelope_bytes(std::size_t state_bytes, std::string_view name_space) {
    // {"format":1,"namespace":<ns>,"protected":"quoravin:v1:<base64 of nonce, text, tag>"}
    constexpr std::string_view head = R"({"format":1,"namespace":)";
    constexpr std::string_view middle = R"(,"protected":")";
    constexpr std::size_t sealed_prefix = 12;  // "quoravin:v1:"
    constexpr std::size_t nonce_and_tag = 28;
    const std::size_t name = encode(std::string(name_space)).size();
    const std::size_t base64 = 4 * ((nonce_and_tag + state_bytes + 2) / 3);
    return head.size() + name + middle.size() + sealed_prefix + base64 + 2;
}

nlohmann::json open_envelope(std::string_view bytes, std::string_view name_space,
                             const protection::SecretProtector* protector,
                             std::vector<std::string>* repeated) {
    if (bytes.size() > max_catalog_bytes) throw AwsError::internal("Catalog exceeds storage limit");
    // A plain state sits inside the envelope: its repeats are those under "/state".
    std::vector<std::string> envelope_repeats;
    std::optional<nlohmann::json> envelope =
        read_json(bytes, repeated != nullptr && !protector ? &envelope_repeats : nullptr);
    if (!envelope) throw AwsError::internal("Catalog is corrupt");
    if (!envelope->is_object() || !is_format_one(*envelope)) {
        throw AwsError::internal("Catalog format or namespace does not match");
    }
    const auto stored_namespace = envelope->find("namespace");
    if (stored_namespace == envelope->end() || !stored_namespace->is_string() ||
        stored_namespace->get_ref<const std::string&>() != name_space) {
        throw AwsError::internal("Catalog format or namespace does not match");
    }
    const auto sealed = envelope->find("protected");
    if (protector) {
        if (sealed == envelope->end() || !sealed->is_string()) {
            throw AwsError::internal("Encrypted catalog expected");
        }
        const std::string payload =
            protector->unprotect(sealed->get_ref<const std::string&>(), name_space);
        std::optional<nlohmann::json> state = read_json(payload, repeated);
        if (!state) throw AwsError::internal("Catalog payload is corrupt");
        return std::move(*state);
    }
    if (sealed != envelope->end()) throw AwsError::internal("Catalog encryption key required");
    const auto state = envelope->find("state");
    if (state == envelope->end()) throw AwsError::internal("Catalog has no state");
    if (repeated != nullptr) {
        constexpr std::string_view prefix = "/state/";
        for (auto& pointer : envelope_repeats) {
            if (pointer.starts_with(prefix)) repeated->push_back(pointer.substr(prefix.size() - 1));
        }
    }
    return std::move(*state);
}

}  // namespace quoravin::clients::catalog
