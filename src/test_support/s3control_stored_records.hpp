// Stored S3 Control records for the tests of their typed forms (models/s3control/): a stored
// object with some members changed, and whether a type reads it and writes it back as it was.
// Tests only; plain functions.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::test_support {

// The stored object `stored` (JSON text) with the members of `changes` set, erased where null.
inline nlohmann::json changed_record(const char* stored, const nlohmann::json& changes) {
    auto out = nlohmann::json::parse(stored);
    for (const auto& [member, value] : changes.items()) {
        if (value.is_null()) {
            out.erase(member);
        } else {
            out[member] = value;
        }
    }
    return out;
}

// Whether `stored` reads as a record of type T.
template <class T>
bool reads_as(const nlohmann::json& stored) {
    return T::from_json(stored).has_value();
}

// Whether `stored` reads as a record of type T that writes `stored` back byte for byte.
template <class T>
bool round_trips(const nlohmann::json& stored) {
    const auto record = T::from_json(stored);
    return record && record->to_json().dump() == stored.dump();
}

// A row of a table of stored records that a type reads back as they were (`check`:
// round_trips<T>).
struct StoredRecordCase {
    const char* what;
    bool (*check)(const nlohmann::json&);
    nlohmann::json stored;
};

// A row of a table of stored records changed so that a type no longer reads them (`reads`:
// reads_as<T>): `stored` with `changes` (changed_record).
struct MalformedRecordCase {
    const char* what;
    bool (*reads)(const nlohmann::json&);
    const char* stored;
    nlohmann::json changes;
};

}  // namespace quoravin::test_support
