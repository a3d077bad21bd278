// Reads state machine definitions and evaluates their templates and intrinsic calls outside the
// server, for checking them from another language:
//
//   asl_check FILE                                     "ok", or the message the definition
//                                                      in FILE is refused with
//   asl_check template TEMPLATE INPUT [CONTEXT]        {"value": the rendered template}
//   asl_check intrinsic TEXT INPUT [CONTEXT]           {"value": the call's result}
//
// TEMPLATE, INPUT and CONTEXT are JSON texts (CONTEXT defaults to {}). A template that a
// definition could not hold prints {"refused": message}; one that fails while rendering prints
// {"error": name, "cause": cause}; a call that does not parse or evaluate prints
// {"error": message}. Each answer is one line on standard output, exit status 0; a file that
// cannot be read or an argument that is not JSON exits with status 2.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "services/states/definition.hpp"
#include "services/states/intrinsic.hpp"
#include "services/states/template.hpp"

namespace {

namespace states = quoravin::services::states;

int check_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "asl_check: cannot read " << path << "\n";
        return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        (void)states::asl::Definition::parse(text.str());
        std::cout << "ok\n";
    } catch (const states::definition::Error& error) {
        std::cout << error.what() << "\n";
    }
    return 0;
}

nlohmann::json evaluated(std::string_view mode, const char* text, const nlohmann::json& input,
                         const nlohmann::json& context) {
    if (mode == "intrinsic") {
        try {
            return {{"value", states::intrinsic::Intrinsic::parse(text).evaluate(input, context)}};
        } catch (const states::intrinsic::Error& error) {
            return {{"error", error.what()}};
        }
    }
    states::template_::Compiled compiled;
    try {
        compiled = states::template_::compile(quoravin::models::json::parse(text));
    } catch (const states::template_::Error& error) {
        return {{"refused", error.what()}};
    }
    try {
        return {{"value", compiled.render(input, context)}};
    } catch (const states::failure::StateError& error) {
        return {{"error", error.error}, {"cause", error.cause}};
    }
}

}  // namespace

int asl_check_main(int argc, char** argv) {
    if (argc == 2) return check_file(argv[1]);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if ((mode != "template" && mode != "intrinsic") || argc < 4 || argc > 5) {
        std::cerr << "usage: asl_check FILE\n"
                     "       asl_check template|intrinsic TEXT INPUT [CONTEXT]\n";
        return 2;
    }
    nlohmann::json input;
    nlohmann::json context = nlohmann::json::object();
    try {
        input = quoravin::models::json::parse(argv[3]);
        if (argc == 5) context = quoravin::models::json::parse(argv[4]);
        if (mode == "template") (void)quoravin::models::json::parse(argv[2]);
    } catch (const quoravin::models::json::SyntaxError& error) {
        std::cerr << "asl_check: " << error.what() << "\n";
        return 2;
    }
    std::cout << evaluated(mode, argv[2], input, context).dump() << "\n";
    return 0;
}
