// The outcome check shared by the fuzz targets of S3 request documents: a step may pass or be
// refused with a 400 or 501 AwsError; anything else (another status, another exception) is a
// finding.
#pragma once

#include <cstdlib>

#include "models/error.hpp"

namespace quoravin::fuzz {

template <class Step>
void refusal_allowed(Step&& step) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.status != 400 && error.status != 501) std::abort();
    }
}

}  // namespace quoravin::fuzz
