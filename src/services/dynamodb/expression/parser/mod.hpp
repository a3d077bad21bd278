// The parser frame that every expression grammar moves through: the checked, tokenized text, the
// current token, the placeholders met and the deferred errors. A semantic problem (reserved word,
// undefined placeholder, operand type) is recorded and the parse goes on, so that a later syntax
// error still wins; the first recorded one is reported when the whole text parsed. One Syntax per
// parse, owned by the parsing function; it reads the request's Substitutions and changes nothing
// outside itself, so parses of one request may run on any threads at once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/dynamodb/expression/ast.hpp"
#include "services/dynamodb/expression/expression_kind.hpp"
#include "services/dynamodb/expression/lexer.hpp"
#include "services/dynamodb/expression/names.hpp"
#include "services/dynamodb/expression/parser/term.hpp"

namespace quoravin::services::dynamodb::expression::parser {

// The longest expression text accepted, in bytes.
inline constexpr std::size_t maximum_text_size = 4096;

class Syntax {
  public:
    // Checks the text (blank, size) and tokenizes it; throws the expression's error.
    static Syntax open(ExpressionKind kind, std::string_view text,
                       const Substitutions& substitutions);

    ExpressionKind kind() const { return kind_; }
    bool key_condition() const { return kind_ == ExpressionKind::KeyCondition; }

    // The current token is an identifier equal to `word` ignoring ASCII case.
    bool at_keyword(std::string_view word) const;
    // The current token is the symbol `text` exactly.
    bool at_symbol(std::string_view text) const;
    bool at(lexer::TokenKind kind) const { return current().kind == kind; }
    bool at_end() const { return at(lexer::TokenKind::End); }
    const lexer::Token& current() const { return tokens_[position_]; }
    std::string_view current_text() const { return current().text(text_); }
    // The token after the current one (the End token at the end).
    const lexer::Token& next() const;
    // Moves to the next token; at End it stays.
    void advance();

    // The syntax error at the current token, to be thrown at once.
    AwsError unexpected() const;
    // An error of this expression: "Invalid <member>: " + detail.
    AwsError failure(std::string_view detail) const;
    // Records a deferred error; the caller goes on with a filler.
    void record(std::string_view detail);
    void record(AwsError error);

    // The end of every grammar: the text must be used up (else the syntax error), then the first
    // deferred error is thrown. Returns the placeholders the parse met.
    References finish();

    // Operands, paths and calls, shared by the grammars (parser/operand.cpp).
    std::string name_element();
    ast::Path path();
    Term term();
    ast::Value value(std::string_view placeholder);
    // The call's arguments when there are exactly n; otherwise records the count error and
    // answers an empty list (the caller uses a filler).
    std::vector<Term> arguments(Call& call, std::size_t n);
    ast::Path path_argument(std::string_view function, Term& term);
    void misused(std::string_view function);
    ast::Operand operand(Term term);

  private:
    Syntax(ExpressionKind kind, std::string_view text, const Substitutions& substitutions,
           std::vector<lexer::Token> tokens);

    ExpressionKind kind_;
    std::string_view text_;
    const Substitutions* substitutions_;
    std::vector<lexer::Token> tokens_;
    std::size_t position_ = 0;
    std::vector<AwsError> errors_;
    References used_;
};

}  // namespace quoravin::services::dynamodb::expression::parser
