// A member of an operation's input as the request layer decodes it: its value, or the refusal
// its decoding met, which the service raises where it reads that member, so a call with several
// faults is refused for the one the service meets first, whatever the wire it came over. A
// plain value, made once per call and read only after; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "models/error.hpp"

namespace quoravin::models::aws {

// A decoded member: its value, or the AwsError reading it throws.
template <class T>
class Member {
  public:
    Member() = default;
    // Implicit: a value is a member that reads.
    Member(T value) : value_(std::move(value)) {}
    static Member refused(AwsError error) {
        Member out;
        out.refusal_ = std::make_shared<const AwsError>(std::move(error));
        return out;
    }
    // The value; throws the refusal.
    const T& operator*() const {
        if (refusal_) throw *refusal_;
        return value_;
    }
    const T* operator->() const { return &**this; }
    // The refusal, or null for a member that reads.
    const AwsError* refusal() const { return refusal_.get(); }
    // The value as it stands, refused or not (a default one when refused).
    const T& unchecked() const { return value_; }

  private:
    T value_{};
    std::shared_ptr<const AwsError> refusal_;
};

// A check with no value of its own (an option the service does not serve, a bound across
// members).
using Check = Member<std::monostate>;
using Text = Member<std::string>;
using OptionalText = Member<std::optional<std::string>>;
using Integer = Member<std::int64_t>;
using OptionalInteger = Member<std::optional<std::int64_t>>;

}  // namespace quoravin::models::aws
