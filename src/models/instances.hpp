// The JSON and formatting code that every compilation would otherwise instantiate and optimise
// again, declared here as instantiated once elsewhere: nlohmann::json's in instances.cpp, fmt's
// formatting loop (which spdlog calls for every message) in libfmt. Declarations only; the
// precompiled header brings them into every compilation of the library, tests and drivers.
#pragma once

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
// The readers of json::parse: one over a std::string, one over characters (a string_view).
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::lexer<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<
    nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;

// Clang names this instance otherwise than the GCC that built libfmt does, and would find none:
// its compilations (the fuzz build) keep instantiating their own.
#if defined(__GNUC__) && !defined(__clang__)
extern template FMT_API void fmt::detail::vformat_to<char>(
    fmt::detail::buffer<char>&, fmt::string_view, fmt::basic_format_args<fmt::format_context>,
    fmt::detail::locale_ref);
#endif
