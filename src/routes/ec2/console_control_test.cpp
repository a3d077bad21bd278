#include "routes/ec2/console_control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quoravin::routes::ec2::console {
namespace {

TEST(Ec2ConsoleControl, ReadsResizeInBothFormsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<Control> expected;
    };
    const std::optional<Control> none;
    const std::vector<Case> cases = {
        {R"({"type":"resize","cols":120,"rows":40})", Resize{120, 40}},
        {R"({"rows":40,"cols":120,"type":"resize","extra":1})", Resize{120, 40}},
        {R"( {"type":"resize","cols":0,"rows":65535,"x":{"y":[1,null]}}  )", Resize{0, 65535}},
        {R"(["resize",120,40])", Resize{120, 40}},
        {R"(["resize",120,40,"more",{}])", Resize{120, 40}},
        {R"({"type":"resize","cols":120,"rows":40,"cols":80})", none},
        {R"({"type":"resize","type":"resize","cols":1,"rows":1})", none},
        {R"({"type":"resize","cols":1,"rows":1,"x":1,"x":2})", none},
        {R"({"type":"resize","cols":120,"rows":40} x)", none},
        {R"({"type":"resize","cols":120,"rows":40}{})", none},
        {R"(["resize",120,40] ])", none},
        {R"({"type":1,"cols":120,"rows":40})", none},
        {R"([1,120,40])", none},
        {R"({"type":"paste","data":"x"})", none},
        {R"(["paste",120,40])", none},
        {R"({"cols":120,"rows":40})", none},
        {R"({"type":"resize","cols":120})", none},
        {R"(["resize",120])", none},
        {R"({"type":"resize","cols":65536,"rows":40})", none},
        {R"({"type":"resize","cols":-1,"rows":40})", none},
        {R"({"type":"resize","cols":1.5,"rows":40})", none},
        {R"({"type":"resize","cols":1e2,"rows":40})", none},
        {R"({"type":"resize","cols":"80","rows":40})", none},
        {R"(["resize",70000,40])", none},
        {"hello", none},
        {"\"resize\"", none},
        {"", none},
        {R"({"type":"resize","cols":1,"rows":1)", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_control(c.text), c.expected) << c.text;
}

TEST(Ec2ConsoleControl, CloseReasonIsCutOnACharacterBoundary) {
    std::string message = "a";  // so that 120 falls inside a character
    while (message.size() < 300) message += "é€";  // 2 + 3 bytes
    const std::string reason = close_reason(message);
    EXPECT_LE(reason.size(), close_reason_limit);
    EXPECT_GT(reason.size(), close_reason_limit - 3);
    EXPECT_EQ(message.compare(0, reason.size(), reason), 0);
    const auto next = static_cast<unsigned char>(message[reason.size()]);
    EXPECT_NE(next & 0xC0, 0x80);  // the cut falls before a character's first byte

    const std::string ascii(300, 'a');
    EXPECT_EQ(close_reason(ascii), std::string(120, 'a'));
    EXPECT_EQ(close_reason("short"), "short");
}

}  // namespace
}  // namespace quoravin::routes::ec2::console
