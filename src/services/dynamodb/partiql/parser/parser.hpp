// The recursive-descent PartiQL parser: one statement's tokens and parameter values in, its
// tree out. Every recursive rule (conditions, NOT, groups, map, list and set literals,
// list_append) raises one shared nesting depth, refused past 64 levels, so the deepest statement
// fits a request thread's stack. One Parser per parse, owned by `parse`; it reads the caller's
// statement and changes nothing outside itself, so parses may run on any threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/statements.hpp"
#include "models/error.hpp"
#include "services/dynamodb/partiql/ast.hpp"
#include "services/dynamodb/partiql/lexer.hpp"
#include "services/dynamodb/partiql/parser/token_cursor.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::partiql::parser {

namespace expr = expression::ast;
using lexer::Token;
using lexer::TokenKind;
using models::dynamodb::statements::PartiqlStatement;

// The deepest nesting of recursive constructs, and of map and list literals: an inserted item's
// own map and the levels any attribute may have below it.
inline constexpr std::size_t max_nesting = 64;
inline constexpr std::size_t max_document_depth = models::dynamodb::max_nesting + 1;

// The statement's tree. Throws the first AwsError: the lexer's, the parameter count's, a refused
// token's, a literal's.
ast::Statement parse(const PartiqlStatement& statement);

// The select list without the paths that another listed path covers (a proper prefix of them) or
// that repeat one already kept, in order of first appearance.
expr::Projection projection(const std::vector<expr::Path>& paths);

// The message form of one set member: S as its text, N canonical, B as base64, any other type
// as its type name.
std::string rendered_member(const AttributeValue& value);
// The SS, NS or BS of a set literal's members. Throws AwsError for an empty or mixed set, or
// for duplicates.
AttributeValue set_of(const std::vector<AttributeValue>& members);
// The N of a numeral. Throws the number's AwsError.
AttributeValue number(std::string_view text);

class Parser {
  public:
    Parser(const std::vector<Token>& tokens, const std::vector<AttributeValue>& parameters)
        : tokens_(tokens), parameters_(parameters) {}
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Statements (statements.cpp).
    ast::Statement statement();
    ast::Select select();
    expr::UpdateExpression clause(expr::UpdateExpression update);
    void assignment(expr::UpdateExpression& update);
    expr::SetChange set_change(const expr::Path& target, std::string_view operation);
    expr::UpdateOperand update_operand();
    ReturnValues returning();

    // Conditions, operands, paths and literals (expressions.cpp).
    expr::Condition condition();
    expr::Condition conjunction();
    expr::Condition negation();
    expr::Condition predicate();
    expr::Operand operand();
    expr::Path path();
    std::string name();
    AttributeValue literal();

    // The tokens every rule reads (token_cursor.hpp).
    TokenCursor& tokens() { return tokens_; }

    // One more level of nesting while alive; past max_nesting the constructor throws
    // "Statement is nested too deeply".
    class Deeper {
      public:
        explicit Deeper(Parser& parser);
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        ~Deeper() { --parser_.nesting_; }

      private:
        Parser& parser_;
    };

  private:
    AttributeValue document();
    AttributeValue map();
    AttributeValue list();
    AttributeValue set();
    std::vector<expr::Path> paths();

    TokenCursor tokens_;
    const std::vector<AttributeValue>& parameters_;
    std::size_t next_parameter_ = 0;
    std::size_t nesting_ = 0;
    std::size_t document_depth_ = 0;
};

}  // namespace quoravin::services::dynamodb::partiql::parser
