// UnreadableRecord: the refusal of a typed IAM record whose JSON form does not read, thrown by
// the records' readers and the strict member readers they share. A plain value.
#pragma once

#include <stdexcept>

namespace quoravin::models::iam {

// The refusal of a record that does not read; the IAM catalog reports it as a corrupt document.
struct UnreadableRecord : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace quoravin::models::iam
