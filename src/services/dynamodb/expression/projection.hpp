// ProjectionExpression: its parser, and the cutting of items down to the projected paths (a map
// keeps only the named members, a list only the named elements, renumbered). A Tree is built once
// per request and applied to each item; it is immutable once built and safe to share between
// threads.
#pragma once

#include <map>
#include <optional>
#include <string_view>

#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/names.hpp"

namespace quoravin::services::dynamodb::expression {

namespace parser {

// Paths separated by ",", then the overlap rules. Throws "Invalid ProjectionExpression: ...".
Parsed<ast::Projection> projection(std::string_view text, const Substitutions& substitutions);

}  // namespace parser

namespace projection {

// One step of the tree: keep the whole value here, or only the listed members or elements.
struct Node {
    bool whole = false;
    std::map<ast::PathElement, Node> children;
};

// The top-level entries; their keys are always names.
using Root = std::map<ast::PathElement, Node>;

// Adds one path; a shorter path already entered or entered later keeps the whole value.
void grown(Root& tree, const ast::Path& path);

// The part of `value` that `node` keeps, or nothing when nothing of it is kept.
std::optional<ast::AttributeValue> picked(const ast::AttributeValue& value, const Node& node);

class Tree {
  public:
    static Tree of(const ast::Projection& projection);
    // The projected copy of `item`; may be empty.
    models::dynamodb::value::Item apply(const models::dynamodb::value::Item& item) const;

  private:
    Root root_;
};

// One item through a tree built for it alone.
models::dynamodb::value::Item apply(const ast::Projection& projection,
                                    const models::dynamodb::value::Item& item);

}  // namespace projection

}  // namespace quoravin::services::dynamodb::expression
