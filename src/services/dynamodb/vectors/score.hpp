// The distance functions of vector search and the order of their scores. Pure functions; safe
// from any thread. score.cpp is compiled without floating-point contraction, so a score is the
// same on every machine and build.
#pragma once

#include <cstdint>
#include <vector>

#include "models/dynamodb/enumerations.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::vectors::search {

// Over the first min(|a|, |b|) elements, widened to double, each sum started at -0.0 and added
// in index order: EUCLIDEAN the distance, DOT_PRODUCT the dot product, COSINE 1 - cos clamped
// to [0, 2].
double score(DistanceFunction distance, const std::vector<float>& a, const std::vector<float>& b);

// Whether score `a` ranks before score `b`: higher first for DOT_PRODUCT, lower first
// otherwise, by the IEEE 754 total order (-0.0 below +0.0). Equal scores rank neither way.
bool ranks_before(DistanceFunction distance, double a, double b);

}  // namespace quoravin::services::dynamodb::vectors::search
