// The substitution maps of one request (ExpressionAttributeNames and ExpressionAttributeValues),
// what the request's parses used of them, and the check that every entry was used. Built once per
// request and only read afterwards: safe to share between the request's parses and threads.
#pragma once

#include <map>
#include <set>
#include <string>

#include "models/error.hpp"
#include "services/dynamodb/expression/ast.hpp"

namespace quoravin::services::dynamodb::expression {

// The placeholders that one or more parses met ("#n", ":v"), defined or not.
struct References {
    std::set<std::string> names;
    std::set<std::string> values;

    // The union of both sets of both.
    static References joined(const References& a, const References& b);

    friend bool operator==(const References&, const References&) = default;
};

struct Substitutions {
    std::map<std::string, std::string, std::less<>>
        names;  // "#n" -> attribute name, taken unchanged
    // ":v" -> the request's value; every use in a tree shares it.
    std::map<std::string, ast::Value, std::less<>> values;

    // The request's two maps (absent members are empty maps). The values are moved into shared
    // holders, so a caller that hands its decoded map over copies no value at all.
    static Substitutions of(std::map<std::string, std::string> names,
                            std::map<std::string, ast::AttributeValue> values);

    // The last check of a request, after all of its expressions parsed: throws the
    // "ValidationException" naming every unused name key, else every unused value key, in byte
    // order.
    void all_used(const References& references) const;

    friend bool operator==(const Substitutions& a, const Substitutions& b);
};

// A successful parse: the tree and the placeholders it used.
template <typename T>
struct Parsed {
    T value;
    References references;
};

}  // namespace quoravin::services::dynamodb::expression
