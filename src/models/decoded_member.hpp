// A member of an operation's input as its request layer decodes it: its value, or the refusal
// its decoding met, which the operation raises where it reads that member, so that a call with
// several faults is refused for the one it meets first. A plain value, made once per call and
// read only after; safe to share between threads.
#pragma once

#include <memory>
#include <utility>

#include "models/error.hpp"

namespace quoravin::models::decoding {

template <class T>
class Member {
  public:
    Member() = default;
    // Implicit: a value is a member that reads.
    Member(T value) : value_(std::move(value)) {}
    // A refused member; `partial` is what could be read of it, for a read made before the member
    // itself is.
    static Member refused(AwsError error, T partial = T{}) {
        Member out(std::move(partial));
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
    // The value as it stands, refused or not (the partial one when refused).
    const T& unchecked() const { return value_; }

  private:
    T value_{};
    std::shared_ptr<const AwsError> refusal_;
};

}  // namespace quoravin::models::decoding
