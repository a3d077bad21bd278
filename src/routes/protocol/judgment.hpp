// The once-only decoding of a call, kept in its judgment (the descriptor's `classify`) for every
// reader after it: the IAM rows and acting targets, the endpoint, the audit. A decision then reads
// the very value the service acts on, never a second reading of the wire. Immutable once made;
// safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "models/error.hpp"
#include "models/request.hpp"

namespace quoravin::routes::protocol::judgment {

// What a decoder made of a call: the decoded call, or its refusal.
template <class Decoded>
struct Decoding {
    std::optional<Decoded> decoded;
    std::optional<AwsError> refusal;

    // The decoded call; throws the refusal.
    const Decoded& get() const {
        if (!decoded) throw *refusal;
        return *decoded;
    }
};

// What `decode()` returns, an AwsError it throws kept as the refusal.
template <class Decode>
auto kept(Decode&& decode) {
    Decoding<std::decay_t<decltype(decode())>> out;
    try {
        out.decoded = decode();
    } catch (const AwsError& error) {
        out.refusal = error;
    }
    return out;
}

// The decoding the call's judgment keeps (a `Judged` with a member `decoding`), sharing the
// judgment's ownership; null for a call judged nowhere or by another classifier.
template <class Judged>
std::shared_ptr<const decltype(Judged::decoding)> judged_decoding(const AwsRequest& request) {
    if (const auto* judged = dynamic_cast<const Judged*>(request.operation.get())) {
        return {request.operation, &judged->decoding};
    }
    return nullptr;
}

}  // namespace quoravin::routes::protocol::judgment
