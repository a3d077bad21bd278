// The catalog file format: a compact JSON envelope {"format":1,"namespace":…} holding the state
// in plain ("state") or sealed under the namespace ("protected"). Pure functions over bytes,
// safe from any thread; the disk store adds the file work around them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quoravin::clients::catalog {

namespace protection {
class SecretProtector;
}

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
