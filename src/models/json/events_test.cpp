/*
 * Checks the event reader against the DOM reader on the same texts, and the exact order of events
 * a handler receives. A recording handler writes each event down as a short word, and the tests
 * compare that list or just the reader's verdict.
 */
#include "models/json/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/json/nesting.hpp"
#include "models/json/reader.hpp"

namespace quoravin::models::json {
namespace {

// Notes the events it is given; stops at the first key when asked to.
class Noting final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit Noting(bool stop_at_key = false) : stop_at_key_(stop_at_key) {}

    bool null() override { return note("null"); }
    bool boolean(bool) override { return note("bool"); }
    bool number_integer(number_integer_t) override { return note("int"); }
    bool number_unsigned(number_unsigned_t) override { return note("uint"); }
    bool number_float(number_float_t, const string_t&) override { return note("float"); }
    bool string(string_t&) override { return note("string"); }
    bool binary(binary_t&) override { return note("binary"); }
    bool start_object(std::size_t) override { return note("{"); }
    // The key is noted before the stop is decided, so a stopped reading still shows the key that
    // ended it.
    bool key(string_t& name) override { return note("key " + name) && !stop_at_key_; }
    bool end_object() override { return note("}"); }
    bool start_array(std::size_t) override { return note("["); }
    bool end_array() override { return note("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Notes the error, then answers false whatever note() returned.
        return note("error") && false;
    }

    std::vector<std::string> seen;

  private:
    bool note(std::string event) {
        seen.push_back(std::move(event));
        return true;
    }
    bool stop_at_key_;
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonEvents, TheReadersBoundHoldsAndEveryEventPassesOn) {
    struct Case {
        std::string text;
        bool read;
    };
    // The first two cases sit on either side of the bound. With the default max_depth of 128, they
    // hold together only if readable_depth() is 127: 127 open arrays pass and the 128th is
    // refused. The last case ends before the member's value.
    const Case cases[] = {
        {nested(readable_depth()), true},
        {nested(readable_depth() + 1), false},
        {nested(100'000), false},
        {R"({"a":[1,"x",null]})", true},
        {R"({"a":)", false},
    };
    for (const auto& c : cases) {
        Noting noting;
        EXPECT_EQ(parse_events(c.text, noting), c.read) << c.text.substr(0, 40);
        // The DOM reader takes exactly what the event reader takes.
        EXPECT_EQ(parse_if(c.text).has_value(), c.read) << c.text.substr(0, 40);
    }
    Noting noting;
    ASSERT_TRUE(parse_events(R"({"a":[1,"x",null]})", noting));
    // The 1 arrives as "uint" because the library reports integers without a minus sign as
    // unsigned.
    EXPECT_EQ(noting.seen, (std::vector<std::string>{"{", "key a", "[", "uint", "string", "null",
                                                     "]", "}"}));
}

TEST(JsonEvents, AHandlerThatStopsEndsTheReading) {
    Noting stopping(true);
    EXPECT_FALSE(parse_events(R"({"a":1,"b":2})", stopping));
    // Neither the value 1 nor an "error" follows: a handler's stop ends the reading without a call
    // to parse_error.
    EXPECT_EQ(stopping.seen, (std::vector<std::string>{"{", "key a"}));
}

}  // namespace
}  // namespace quoravin::models::json
