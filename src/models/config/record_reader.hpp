// RecordReader: reads configuration records straight from a JSON cursor, with member tables
// (name, required, reader), the object and positional-array forms, strict or lenient members,
// maps, sequences, unit enumerations, and the key path of every failure. One reader per
// document; not safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/json/cursor.hpp"

namespace quoravin::models::config {

// A failure whose text is complete, position included.
struct ReadFailure {
    std::string text;
};

// A failure found when a record or a collection is judged as a whole (missing or repeated
// members, a refused conversion of buffered values): it takes the position at which the
// enclosing record or collection stops reading.
struct RecordFailure {
    std::string message;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(const std::vector<std::string_view>& names);
// Describes a JSON value met where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe(const nlohmann::json& value);
// The shortest text that reads back as `value`, in the reader's float notation ("1.5", "2.0",
// "1e300", "1.8446744073709552e19").
std::string float_text(double value);

class RecordReader;

template <class T>
struct Member {
    std::string_view name;
    // A required member that is absent fails with "missing field"; an optional one keeps the
    // value the record started with.
    bool required;
    std::function<void(RecordReader&, T&)> read;
};

template <class T>
struct RecordSpec {
    std::string_view name;  // as in "struct IamConfig"
    // Strict records refuse undeclared members; lenient ones skip them.
    bool strict;
    std::vector<Member<T>> members;
};

class RecordReader {
public:
    explicit RecordReader(json::Cursor& cursor) : cursor_(cursor) {}

    json::Cursor& cursor() { return cursor_; }
    // The keys of the outermost object that a lenient record skipped, in the order read.
    const std::vector<std::string>& skipped_root_keys() const { return skipped_root_keys_; }
    // The key path of the value being read: "." when empty, else "a.b[2].c".
    std::string path_text() const;

    // Reads a record; `value` starts with the defaults of the optional members.
    template <class T>
    T record(const RecordSpec<T>& spec, T value = T{});

    // Scalars. `expected` names the wanted kind in type errors.
    std::string string(std::string_view expected = "a string");
    bool boolean();
    std::uint64_t unsigned_integer(std::uint64_t max, std::string_view expected);
    // A unit enumeration written as a string or as an object of one member whose value is
    // null; returns the index of the name in `variants`.
    std::size_t unit_enum(const std::vector<std::string_view>& variants);
    // A variant name given as a string ("variant identifier" when it is not one).
    std::size_t variant_identifier(const std::vector<std::string_view>& variants);
    // Any well-formed value, buffered for a later reading.
    nlohmann::json any();

    template <class V>
    std::optional<V> optional(const std::function<V(RecordReader&)>& read);
    template <class V>
    std::map<std::string, V> map(const std::function<V(RecordReader&)>& read);
    template <class V>
    std::vector<V> sequence(const std::function<V(RecordReader&)>& read);

    // Fails at the reader's position, or with the type error for the value at hand (which
    // is consumed the way the reader reads it before the position is taken).
    [[noreturn]] void fail_here(std::string_view message);
    [[noreturn]] void invalid_type(std::string_view expected);

    // The member loop of an object: answers the next key, or nullopt at its end.
    std::optional<std::string> next_key(bool& first);
    void push(std::string name) { path_.emplace_back(std::move(name)); }
    void push(std::size_t index) { path_.emplace_back(index); }
    void pop() { path_.pop_back(); }

    // Runs `body` over an object or array already opened, giving a record failure its
    // position behind the container.
    template <class F>
    void settled(bool object, F&& body);

private:
    std::string record_failure_text(std::string_view message);
    template <class T>
    void record_object(const RecordSpec<T>& spec, T& value);
    template <class T>
    void record_array(const RecordSpec<T>& spec, T& value);

    json::Cursor& cursor_;
    std::vector<std::variant<std::string, std::size_t>> path_;
    std::vector<std::string> skipped_root_keys_;
};

template <class F>
void RecordReader::settled(bool object, F&& body) {
    try {
        body();
    } catch (const RecordFailure& failure) {
        if (object) {
            cursor_.settle_object();
        } else {
            cursor_.settle_array();
        }
        throw ReadFailure{record_failure_text(failure.message)};
    }
}

template <class T>
T RecordReader::record(const RecordSpec<T>& spec, T value) {
    switch (cursor_.peek_kind()) {
        case json::Kind::End:
            cursor_.place().fail_peek(json::fault::eof_value);
        case json::Kind::Object:
            cursor_.begin_object();
            settled(true, [&] { record_object(spec, value); });
            return value;
        case json::Kind::Array:
            cursor_.begin_array();
            settled(false, [&] { record_array(spec, value); });
            return value;
        default:
            invalid_type("struct " + std::string(spec.name));
    }
}

template <class T>
void RecordReader::record_object(const RecordSpec<T>& spec, T& value) {
    std::vector<bool> seen(spec.members.size());
    bool first = true;
    while (auto key = next_key(first)) {
        std::size_t index = 0;
        while (index < spec.members.size() && spec.members[index].name != *key) ++index;
        if (index == spec.members.size()) {
            push(*key);
            if (spec.strict) {
                std::vector<std::string_view> names;
                for (const auto& member : spec.members) names.push_back(member.name);
                throw RecordFailure{
                    "unknown field `" + *key + "`, " +
                    (names.empty() ? std::string("there are no fields")
                                   : "expected " + expected_list(names))};
            }
            if (path_.size() == 1) skipped_root_keys_.push_back(*key);
            cursor_.expect_colon();
            cursor_.skip_value();
            pop();
            continue;
        }
        if (seen[index]) throw RecordFailure{"duplicate field `" + *key + "`"};
        seen[index] = true;
        push(*key);
        cursor_.expect_colon();
        spec.members[index].read(*this, value);
        pop();
    }
    for (std::size_t index = 0; index < spec.members.size(); ++index) {
        if (!seen[index] && spec.members[index].required) {
            throw RecordFailure{"missing field `" + std::string(spec.members[index].name) + "`"};
        }
    }
    cursor_.end_object();
}

template <class T>
void RecordReader::record_array(const RecordSpec<T>& spec, T& value) {
    bool first = true;
    std::size_t count = 0;
    for (std::size_t index = 0; index < spec.members.size(); ++index) {
        if (!cursor_.next_element(first)) {
            if (!spec.members[index].required) continue;
            std::size_t size = spec.members.size();
            throw RecordFailure{"invalid length " + std::to_string(count) + ", expected struct " +
                                std::string(spec.name) + " with " + std::to_string(size) +
                                (size == 1 ? " element" : " elements")};
        }
        push(index);
        spec.members[index].read(*this, value);
        pop();
        ++count;
    }
    cursor_.end_array();
}

template <class V>
std::optional<V> RecordReader::optional(const std::function<V(RecordReader&)>& read) {
    if (cursor_.peek_kind() == json::Kind::Null) {
        cursor_.read_null();
        return std::nullopt;
    }
    return read(*this);
}

template <class V>
std::map<std::string, V> RecordReader::map(const std::function<V(RecordReader&)>& read) {
    if (cursor_.peek_kind() == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (cursor_.peek_kind() != json::Kind::Object) invalid_type("a map");
    std::map<std::string, V> entries;
    cursor_.begin_object();
    settled(true, [&] {
        bool first = true;
        while (auto key = next_key(first)) {
            push(*key);
            cursor_.expect_colon();
            entries.insert_or_assign(*key, read(*this));
            pop();
        }
        cursor_.end_object();
    });
    return entries;
}

template <class V>
std::vector<V> RecordReader::sequence(const std::function<V(RecordReader&)>& read) {
    if (cursor_.peek_kind() == json::Kind::End) cursor_.place().fail_peek(json::fault::eof_value);
    if (cursor_.peek_kind() != json::Kind::Array) invalid_type("a sequence");
    std::vector<V> elements;
    cursor_.begin_array();
    settled(false, [&] {
        bool first = true;
        while (cursor_.next_element(first)) {
            push(elements.size());
            elements.push_back(read(*this));
            pop();
        }
        cursor_.end_array();
    });
    return elements;
}

}  // namespace quoravin::models::config
