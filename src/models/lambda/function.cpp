/*
 * Reads a function reference by splitting it at its colons and letting the number of parts choose
 * the form. The result is either the name with its qualifier or, as a string, the message that
 * says why the reference was refused.
 */
#include "models/lambda/function.hpp"

#include "models/aws/arn.hpp"
#include "models/aws/text.hpp"

namespace quoravin::models::lambda {

std::variant<FunctionRef, std::string> FunctionRef::parse(
    std::string_view reference, const std::optional<std::string>& qualifier) {
    const auto parts = aws::split(reference, ':');
    auto refused = [&] { return std::string(reference) + " is not a function name or ARN"; };
    std::string_view name;
    std::optional<std::string_view> inline_qualifier;
    const auto parsed = aws::Arn::parse(reference);
    const bool arn = parts.size() >= 7 && parsed && parsed->service == "lambda" &&
                     parsed->resource_type(":") == "function";
    switch (parts.size()) {
        // One part is "name", two "name:qualifier", three or four "account:function:name" with an
        // optional qualifier, and seven or eight a full ARN, as in
        // "arn:aws:lambda:region:account:function:name:2", where the name is part 6.
        case 1: name = parts[0]; break;
        case 2:
            name = parts[0];
            inline_qualifier = parts[1];
            break;
        case 3:
        case 4:
            if (parts[1] != "function") return refused();
            name = parts[2];
            if (parts.size() == 4) inline_qualifier = parts[3];
            break;
        case 7:
        case 8:
            if (!arn) return refused();
            name = parts[6];
            if (parts.size() == 8) inline_qualifier = parts[7];
            break;
        default: return refused();
    }
    FunctionRef result{std::string(name), qualifier};
    if (inline_qualifier) {
        // A qualifier given both ways is accepted when the two are equal.
        if (qualifier && *qualifier != *inline_qualifier) {
            return "The derived qualifier from the function name does not match the specified "
                   "qualifier (" +
                   std::string(*inline_qualifier) + " vs " + *qualifier + ")";
        }
        result.qualifier = std::string(*inline_qualifier);
    }
    return result;
}

}  // namespace quoravin::models::lambda
