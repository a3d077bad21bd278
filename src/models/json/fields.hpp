// Fields: reads the members of one stored record (a JSON object of a catalog document or change
// log record), naming the record in every complaint, as "<where> has no member <name>". Used by
// the services' record readers at load and replay. A view over a value the caller keeps alive;
// cheap, not shared between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoravin::models::json {

// A stored record that does not read: its description, e.g. "document has no member topics".
struct RecordError {
    std::string what;
};

// Runs `read`, a reader of stored records, and answers what it answers; a RecordError it throws
// becomes the error `refusal(what)` answers (a service's "Invalid ... snapshot: ...").
template <class Read, class Refusal>
auto read_records(Read&& read, Refusal&& refusal) -> decltype(read()) {
    try {
        return read();
    } catch (const RecordError& error) {
        throw refusal(error.what);
    }
}

class Fields {
  public:
    // Throws RecordError when `value` is not an object.
    Fields(const nlohmann::json& value, std::string where);

    [[noreturn]] void fail(const std::string& problem) const;

    // The members; each throws RecordError when the member is missing or of another type.
    const nlohmann::json& member(const char* name) const;
    // Absent and null are both nothing.
    const nlohmann::json* optional(const char* name) const;
    std::string text(const char* name) const { return text_of(member(name), name); }
    std::optional<std::string> optional_text(const char* name) const;
    bool flag(const char* name) const;
    // A time: a JSON integer that fits a signed 64-bit value.
    std::int64_t time(const char* name) const { return time_of(member(name), name); }
    std::optional<std::int64_t> optional_time(const char* name) const;
    // A JSON integer that fits an unsigned 64-bit value.
    std::uint64_t counter(const char* name) const;
    // An object of strings, into the map type `Texts`.
    template <class Texts>
    Texts texts(const char* name) const {
        Texts out;
        for (const auto& [key, item] : object(name).items()) out.emplace(key, text_of(item, name));
        return out;
    }
    std::vector<std::string> strings(const char* name) const;
    // The member when it is an object (an array).
    const nlohmann::json& object(const char* name) const;
    const nlohmann::json& array(const char* name) const;
    // An entry [time, value] of the member `name`: its time and its value.
    std::pair<std::int64_t, const nlohmann::json*> timed(const nlohmann::json& entry,
                                                         const char* name) const;

    // One value read as the member `name` would be.
    std::string text_of(const nlohmann::json& value, const char* name) const;
    std::int64_t time_of(const nlohmann::json& value, const char* name) const;

  private:
    const nlohmann::json& value_;
    std::string where_;
};

}  // namespace quoravin::models::json
