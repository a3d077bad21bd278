// ClientError: the failure of a host adapter (docker, lxc, files, processes …). At a service
// boundary it becomes "InternalFailure" (500) carrying the adapter's text. A plain value.
#pragma once

#include <stdexcept>
#include <string>

#include "models/error.hpp"

namespace quoravin::clients {

class ClientError : public std::runtime_error {
public:
    explicit ClientError(const std::string& message) : std::runtime_error(message) {}

    AwsError to_aws_error() const { return AwsError("InternalFailure", what(), 500); }
    operator AwsError() const { return to_aws_error(); }  // NOLINT: the boundary conversion
};

// A host command that ran out of its time limit and was killed and reaped.
class CommandTimedOut : public ClientError {
public:
    using ClientError::ClientError;
};

}  // namespace quoravin::clients
