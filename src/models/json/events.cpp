/*
 * Streams a JSON text through the library's SAX parser into the caller's handler, with a filter
 * between them that counts open arrays and objects. The handler's answer travels back through the
 * filter, so a false from either one ends the reading. The count lives in a filter built for each
 * call, so no depth carries over to the next text.
 */
#include "models/json/events.hpp"

namespace quoravin::models::json {

namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Passes every event on, and stops the reading where the nesting passes the bound.
class Bounded final : public Sax {
  public:
    Bounded(Sax& inner, std::size_t max_depth) : inner_(inner), max_depth_(max_depth) {}

    bool null() override { return inner_.null(); }
    bool boolean(bool value) override { return inner_.boolean(value); }
    bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override {
        return inner_.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) override {
        return inner_.number_float(value, text);
    }
    bool string(string_t& value) override { return inner_.string(value); }
    bool binary(binary_t& value) override { return inner_.binary(value); }
    bool start_object(std::size_t size) override { return deeper() && inner_.start_object(size); }
    bool key(string_t& name) override { return inner_.key(name); }
    bool end_object() override {
        --depth_;
        return inner_.end_object();
    }
    bool start_array(std::size_t size) override { return deeper() && inner_.start_array(size); }
    bool end_array() override {
        --depth_;
        return inner_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) override {
        return inner_.parse_error(position, token, error);
    }

  private:
    // Counts the new level before comparing: with max_depth_ 3 the first two opens give 1 and 2
    // and pass, the third gives 3 and stops the reading. The handler is not told of the refused
    // open.
    bool deeper() { return ++depth_ < max_depth_; }

    Sax& inner_;
    std::size_t max_depth_;
    std::size_t depth_ = 0;
};

}  // namespace

bool parse_events(std::string_view text, Sax& handler, std::size_t max_depth) {
    Bounded bounded(handler, max_depth);
    // The library's event parser keeps its own stack on the heap, never recursing.
    return nlohmann::json::sax_parse(text.begin(), text.end(), &bounded,
                                     nlohmann::json::input_format_t::json, true);
}

}  // namespace quoravin::models::json
