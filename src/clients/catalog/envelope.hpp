// The catalog file format: a compact JSON envelope {"format":1,"namespace":…} holding the state
// in plain ("state") or sealed under the namespace ("protected"). Pure functions over bytes,
// safe from any thread; the disk store adds the file work around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/catalog/protection.hpp"

namespace quoravin::clients::catalog {

// Largest catalog file, counting the whole encoded envelope.
inline constexpr std::size_t max_catalog_bytes = 268'435'456;
// The reader's nesting bound for catalog documents: opening the 128th nested array or object
// fails, so a document nests at most 127 levels.
inline constexpr std::size_t max_catalog_depth = 128;

// The file bytes for `state`; sealed when a protector is given. Throws AwsError
// (InternalFailure): "Cannot encode catalog", "Catalog exceeds storage limit", or the
// protector's error.
std::string seal_envelope(const nlohmann::json& state, std::string_view name_space,
                          const protection::SecretProtector* protector);

// The file bytes of a state given as its compact JSON text in pieces: exactly what
// seal_envelope writes for that state, handed to `out` in pieces of about a mebibyte, so that
// neither the state's text nor its seal is held whole. Refuses what seal_envelope refuses
// (AwsError "Cannot encode catalog" past the nesting bound, "Catalog exceeds storage limit", the
// protector's error) as soon as the text shows it. One thread; the caller owns it.
class EnvelopeWriter {
  public:
    using Output = std::function<void(std::string_view bytes)>;
    EnvelopeWriter(std::string_view name_space, const protection::SecretProtector* protector,
                   Output out);
    EnvelopeWriter(const EnvelopeWriter&) = delete;
    EnvelopeWriter& operator=(const EnvelopeWriter&) = delete;
    ~EnvelopeWriter();

    // The next piece of the state's text.
    void add(std::string_view text);
    // Writes the rest of the file; answers the bytes of the state's text. Once.
    std::uint64_t finish();

  private:
    // Follows the nesting of the text outside its strings.
    void scan(std::string_view text);
    // Hands `pending_` on when it is large enough (always with `all`), counting the file's
    // bytes against the limit.
    void flush(bool all);

    const protection::SecretProtector* protector_;
    Output out_;
    std::unique_ptr<protection::SecretProtector::Sealer> sealer_;  // with a protector
    std::string pending_;
    std::uint64_t text_bytes_ = 0;
    std::uint64_t file_bytes_ = 0;
    std::size_t depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

// The size of the sealed file that holds a state whose compact JSON text is `state_bytes` long:
// what seal_envelope with a protector would write. A service whose checkpoint is its catalog
// document checks it before it takes a change, so that no checkpoint fails for size.
std::size_t sealed_envelope_bytes(std::size_t state_bytes, std::string_view name_space);

// The state held by the file bytes. A protector means the file must be sealed, none that it must
// be plain. Throws AwsError (InternalFailure) naming what is wrong with the document. When
// `repeated` is given it receives the JSON Pointers (into the state) of the members the state
// repeats.
nlohmann::json open_envelope(std::string_view bytes, std::string_view name_space,
                             const protection::SecretProtector* protector,
                             std::vector<std::string>* repeated = nullptr);

}  // namespace quoravin::clients::catalog
