/*
 * Runs the EC2 adapter against a scripted HTTP server on the loopback interface and compares the
 * rows, texts, forms and errors it yields with the requests that reached the server. The server
 * finds a canned body by action name or GET path, records the request and replies; a test then
 * reads the record to check order, parameters and signing region. Small builders supply the XML,
 * and a thrown ApiError is turned into a string so that success and refusal fit in one table. The
 * tests of plan need no server: they fill a form by hand and decode the bodies of the returned
 * calls.
 */
#include "tui/services/ec2/ec2.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "models/query.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::tui::services::ec2 {
namespace {

using clients::aws_http::ApiError;
using clients::aws_http::Pairs;
using forms::Action;
using forms::Field;
using forms::Form;

// Shared by the selected row and the scripted replies. Details are matched by id, so a reply meant
// to describe the selected instance must carry this same value.
constexpr std::string_view kId = "i-0123abcd";

// One request the peer received: its EC2 action (or the method and path of a REST request)
// and its form parameters without Action and Version.
struct Seen {
    // This is also the key under which the scripted body is looked up, so a route in the script
    // must be written exactly as serve cuts it from the request line.
    std::string what;
    Pairs parameters;
    // Kept whole because the credential scope of the signature, written as
    // region/service/aws4_request, stands in the head; tests search it to learn which region a
    // request was signed for.
    std::string head;
};

// A server that answers each EC2 action (or "GET <path>") with its scripted 200 body, anything
// else with a 400 error, and records every request in order.
class Ec2Peer {
  public:
    // The handler captures this, so a peer must stay where it was built. The bodies are in place
    // before the server starts, because members are initialised in the order of their declaration.
    explicit Ec2Peer(std::map<std::string, std::string> bodies)
        : bodies_(std::move(bodies)), server_([this](int fd) { serve(fd); }) {}

    // The port is asked of the running server, so several peers can live in one test without
    // agreeing on a number.
    AwsHttp client() const {
        return AwsHttp::create("http://127.0.0.1:" + std::to_string(server_.port()),
                               {"AKIDEXAMPLE", "secret", std::nullopt});
    }
    // Returns a copy taken under the lock, so a test can walk the list while the handler is still
    // able to append to it.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> actions() {
        std::vector<std::string> names;
        for (const auto& request : seen()) names.push_back(request.what);
        return names;
    }

  private:
    // Handles one request per connection, which is why the reply says Connection: close. The entry
    // is recorded before the reply is sent, so once the client has its answer the request is
    // already visible in seen().
    void serve(int fd) {
        std::string pending;
        auto request = test_support::read_request(fd, pending);
        // A connection that brings no request is dropped without an entry, so it cannot disturb
        // the counts that tests check.
        if (!request) return;
        Seen entry{"", {}, request->head};
        // The search starts at index 5 to skip the blank after the method. "GET /a/b HTTP/1.1"
        // gives "GET /a/b", and "POST / HTTP/1.1" gives "POST /", which then fails the GET test
        // and is read as a form.
        const auto line = request->head.substr(0, request->head.find(' ', 5));
        if (line.starts_with("GET ")) {
            entry.what = line;
        } else {
            // Parameters keep the order in which they were sent. Pairs are compared as a sequence,
            // so a test fails on a changed order as well as on a changed value.
            for (auto& [name, value] : models::query::decode_form(request->body)) {
                if (name == "Action") {
                    entry.what = value;
                } else if (name != "Version") {
                    entry.parameters.emplace_back(name, value);
                }
            }
        }
        // The lookup must come before the entry is moved into seen_, since it reads entry.what. It
        // needs no lock because bodies_ is not changed after construction, and for the same reason
        // the iterator stays valid below.
        auto found = bodies_.find(entry.what);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(entry));
        }
        const bool known = found != bodies_.end();
        // An unscripted action is answered in the EC2 error format, so the client throws an
        // ApiError with the code Unscripted. A request that a test did not foresee therefore shows
        // up by name instead of hanging.
        const std::string body =
            known ? found->second
                  : "<Response><Errors><Error><Code>Unscripted</Code><Message>no reply</Message>"
                    "</Error></Errors><RequestID>r</RequestID></Response>";
        test_support::send_text(fd, std::string("HTTP/1.1 ") + (known ? "200 OK" : "400 Bad") +
                                        "\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
    }

    std::map<std::string, std::string> bodies_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    // Declared last so that it is constructed after, and destroyed before, the bodies, mutex and
    // list that its handler uses. Moving it up would let the handler run while those members do
    // not exist.
    test_support::LoopbackServer server_;
};

// The numeric state code stays 16 whatever state is passed, so the tests that expect "stopped" or
// "pending" also show that the adapter reads the state's name and not its code. Extra XML goes
// inside the item, for example a tagSet.
std::string instance_xml(std::string_view id, std::string_view state, std::string_view extra = "") {
    return "<item><instanceId>" + std::string(id) +
           "</instanceId><instanceState><code>16</code><name>" + std::string(state) +
           "</name></instanceState><instanceType>t3.micro</instanceType>" + std::string(extra) +
           "</item>";
}

// The reservation also holds a groupSet with an item of its own. An adapter that took any nested
// item for an instance would produce a false row from it. The rest is placed beside the
// reservationSet, where the continuation token belongs.
std::string describe_xml(std::string_view items, std::string_view rest = "") {
    return "<DescribeInstancesResponse><reservationSet><item><reservationId>r-1</reservationId>"
           "<groupSet><item><groupId>sg-1</groupId></item></groupSet><instancesSet>" +
           std::string(items) + "</instancesSet></item></reservationSet>" + std::string(rest) +
           "</DescribeInstancesResponse>";
}

// Stands for the row a user selected earlier. Its state may differ on purpose from the one the
// peer describes, which shows whether the adapter trusts the row or asks again.
Resource instance_row(std::string_view state = "running") {
    return Resource::create(std::string(kId), ResourceKind::Instance, "us-east-1",
                            {{"state", std::string(state)}, {"tags", nlohmann::json::object()}});
}

// What `work` answers, or the code and message of the ApiError it throws.
template <typename Work>
std::string outcome_of(Work&& work) {
    // Only ApiError is caught. Another exception type escapes and fails the test, so the adapter's
    // promise about what it throws is checked along the way.
    try {
        return work();
    } catch (const ApiError& error) {
        return error.code + ": " + error.message;
    }
}

// For calls whose result does not matter. A call that wrongly returns yields "succeeded", which
// then differs from the expected error text and appears in the failure output.
template <typename Work>
std::string failure(Work&& work) {
    return outcome_of([&] {
        work();
        return std::string("succeeded");
    });
}

// The tag key b occurs twice, with 1 and then 2, and the later value wins. The other element has
// no type and no state, which checks that absent children become empty text and not an error.
TEST(Ec2ConsoleAdapter, InstanceRowsCarryStateTagsAndSummary) {
    pugi::xml_document document;
    // The nodes passed to instance are handles into this document, so it has to outlive both
    // calls. The ASSERT stops the test here because the items below would be missing after a
    // failed parse.
    ASSERT_TRUE(clients::aws_http::parse_xml(
        document,
        "<r><item><instanceId>i-1</instanceId><instanceState><name>stopped</name></instanceState>"
        "<instanceType>t3.nano</instanceType><privateIpAddress>127.0.0.5</privateIpAddress>"
        "<tagSet><item><key>b</key><value>1</value></item><item><key>a</key><value>x</value>"
        "</item><item><key>b</key><value>2</value></item></tagSet></item>"
        "<item><instanceId>i-2</instanceId><privateIpAddress>127.0.0.6</privateIpAddress></item>"
        "</r>"));
    auto items = document.document_element().children("item");
    auto first = instance(*items.begin(), "eu-west-1");
    EXPECT_EQ(first.id, "i-1");
    EXPECT_EQ(first.name, "i-1");
    EXPECT_EQ(first.kind, ResourceKind::Instance);
    EXPECT_EQ(first.region, "eu-west-1");
    // State, type and private address are joined by two blanks.
    EXPECT_EQ(first.summary, "stopped  t3.nano  127.0.0.5");
    EXPECT_EQ(first.details["state"], "stopped");
    EXPECT_EQ(first.details["tags"], nlohmann::json::parse(R"({"a":"x","b":"2"})"));
    EXPECT_EQ(first.details["instanceType"], "t3.nano");
    // Without an instanceState the state is empty and the summary starts with its two blanks.
    auto second = instance(*std::next(items.begin()), "eu-west-1");
    EXPECT_EQ(second.details["state"], "");
    // The four blanks are two separators: one after the empty state and one after the empty type.
    EXPECT_EQ(second.summary, "    127.0.0.6");
}

// The reply repeats i-1 with another state and carries two tokens. The first of each is kept: i-1
// stays running, and t-1 becomes the next page. A later duplicate neither adds a row nor
// overwrites the earlier one.
TEST(Ec2ConsoleAdapter, ListingTakesTheInstancesOfEveryReservationAndTheFirstToken) {
    const std::string three = instance_xml("i-1", "running") + instance_xml("i-2", "pending") +
                              instance_xml("i-1", "stopped") + instance_xml("i-3", "stopped");
    Ec2Peer peer({{"DescribeInstances",
                   describe_xml(three, "<nextToken>t-1</nextToken><nextToken>t-2</nextToken>")}});
    auto page = list(peer.client(), "us-east-1", std::nullopt);
    std::vector<std::string> ids;
    for (const auto& row : page.rows) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"i-1", "i-2", "i-3"}));
    EXPECT_EQ(page.rows[0].text("state"), "running");
    EXPECT_EQ(page.next, "t-1");
    EXPECT_FALSE(page.cursor);
    // The result is dropped because this call is made for its request alone, which must repeat
    // MaxResults and add the token.
    list(peer.client(), "us-east-1", "t-1");
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].parameters, (Pairs{{"MaxResults", "1000"}}));
    EXPECT_EQ(seen[1].parameters, (Pairs{{"MaxResults", "1000"}, {"NextToken", "t-1"}}));
    // The region argument must reach the signature; a listing signed for another region would be
    // refused or answer for the wrong one.
    EXPECT_NE(seen[1].head.find("/us-east-1/ec2/aws4_request"), std::string::npos);

    std::string many;
    // 1001 distinct ids are one more than the row window. They must be distinct, since repeated
    // ids would be merged and the limit would not be reached.
    for (int n = 0; n < 1001; ++n) many += instance_xml("i-" + std::to_string(n), "running");
    struct Case {
        std::string name;
        std::string body;
        std::string outcome;
    } cases[] = {
        {"an empty token", describe_xml("", "<nextToken/>"), "0 rows, no next"},
        {"more than a window", describe_xml(many), "1000 rows, no next, notice"},
        {"another root", "<DescribeVpcsResponse/>", "ConsoleError: Malformed instance listing"},
        {"no XML", "{}", "ConsoleError: Malformed XML response"},
    };
    for (const auto& c : cases) {
        Ec2Peer scripted({{"DescribeInstances", c.body}});
        // Packs row count, next token and notice into one string so that listings and errors share
        // a column. 1001 instances become "1000 rows, no next, notice", and an empty nextToken
        // element counts as no next page.
        const std::string outcome = outcome_of([&] {
            auto got = list(scripted.client(), "us-east-1", std::nullopt);
            return std::to_string(got.rows.size()) + " rows, " +
                   (got.next ? "next " + *got.next : "no next") +
                   (got.notice == window_limit_notice ? ", notice" : "");
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

// The peer ignores the id filter and puts another instance first, so details has to match the id
// itself; taking the first item would return i-other. The same reply without the wanted id must be
// reported as a disappearance, not as another instance's details.
TEST(Ec2ConsoleAdapter, DetailsFindTheInstanceAmongTheItems) {
    Ec2Peer peer({{"DescribeInstances", describe_xml(instance_xml("i-other", "running") +
                                                     instance_xml(kId, "stopped"))}});
    // The row says running and the server says stopped; the result must show the server's answer.
    auto fresh = details(peer.client(), instance_row("running"));
    EXPECT_EQ(fresh.text("state"), "stopped");
    EXPECT_EQ(peer.seen()[0].parameters, (Pairs{{"InstanceId.1", std::string(kId)}}));
    Ec2Peer gone({{"DescribeInstances", describe_xml(instance_xml("i-other", "running"))}});
    EXPECT_EQ(failure([&] { details(gone.client(), instance_row()); }),
              "ConsoleError: Instance disappeared");
}

TEST(Ec2ConsoleAdapter, ConsoleOutputIsStrictBase64ShownAsText) {
    // QQ== and QR== carry the same byte, but the second leaves nonzero bits behind it, which a
    // lenient decoder would drop unnoticed. The last case decodes to a byte that is not valid
    // UTF-8 followed by "a": the byte becomes the replacement character and the rest survives. Its
    // literal is split in two because a hex escape directly followed by "a" would swallow that
    // letter as another digit.
    struct Case {
        std::string name;
        std::string reply;
        std::string outcome;
    } cases[] = {
        {"no output element", "<GetConsoleOutputResponse/>", ""},
        {"one byte, padded", "<r><output>QQ==</output></r>", "A"},
        {"a log", "<r><output>Ym9vdGVkCm9rCg==</output></r>", "booted\nok\n"},
        {"padding missing", "<r><output>QQ</output></r>", "ConsoleError: Malformed console output"},
        {"trailing bits set", "<r><output>QR==</output></r>",
         "ConsoleError: Malformed console output"},
        {"a line break", "<r><output>Ym9v\ndGVk</output></r>",
         "ConsoleError: Malformed console output"},
        {"the URL alphabet", "<r><output>-w==</output></r>",
         "ConsoleError: Malformed console output"},
        {"bytes that are no UTF-8", "<r><output>/2E=</output></r>",
         "\xEF\xBF\xBD"
         "a"},
    };
    for (const auto& c : cases) {
        Ec2Peer peer({{"GetConsoleOutput", c.reply}});
        EXPECT_EQ(outcome_of([&] { return output(peer.client(), instance_row()); }), c.outcome)
            << c.name;
        // This action names its instance InstanceId without a number, unlike the InstanceId.1 of
        // DescribeInstances. Checking it for the failing cases too shows that the error came from
        // the answer and not from a missing request.
        EXPECT_EQ(peer.seen()[0].parameters, (Pairs{{"InstanceId", std::string(kId)}})) << c.name;
    }
}

// The id holds a blank and a slash so that it has to be percent-encoded in the path; an unescaped
// slash would address a different route. The same raw id must still match the one in the
// DescribeInstances answer.
TEST(Ec2ConsoleAdapter, EventsCheckTheInstanceThenShowPrettyJson) {
    auto odd = instance_row();
    odd.id = "i-a b/c";
    const std::string route = "GET /_quoravin/ec2/instances/i-a%20b%2Fc/events";
    Ec2Peer peer(
        {{"DescribeInstances", describe_xml(instance_xml(odd.id, "running"))},
         {route, R"({"instanceId":"i-a b/c","events":[{"step":"launch","time":"t"}],"dropped":0,)"
                 R"("extra":{},"list":[]})"}});
    // The members come out in key order and not in the order of the reply, indented by two blanks,
    // and the empty object and array stay on one line.
    EXPECT_EQ(events(peer.client(), odd),
              "{\n  \"dropped\": 0,\n  \"events\": [\n    {\n      \"step\": \"launch\",\n"
              "      \"time\": \"t\"\n    }\n  ],\n  \"extra\": {},\n  \"instanceId\": \"i-a b/c\","
              "\n  \"list\": []\n}");
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].what, "DescribeInstances");
    EXPECT_EQ(seen[1].what, route);
    // The server's own route is signed like the query calls, with ec2 as the service and the
    // region of the row.
    EXPECT_NE(seen[1].head.find("/us-east-1/ec2/aws4_request"), std::string::npos);

    // An instance the server no longer knows never reaches the events route.
    Ec2Peer gone({{"DescribeInstances", describe_xml("")}, {route, "{}"}});
    EXPECT_EQ(failure([&] { events(gone.client(), odd); }), "ConsoleError: Instance disappeared");
    // The peer has a body for the events route, so a stray request would succeed; the recorded
    // actions are what proves that none was sent.
    EXPECT_EQ(gone.actions(), (std::vector<std::string>{"DescribeInstances"}));
}

// Scripts the five lookups of a launch. Security groups, key pairs and networks are left empty
// because the form can do without them, while images and subnets vary by test since a launch needs
// one of each.
std::map<std::string, std::string> lookups(std::string images, std::string subnets) {
    return {{"DescribeImages", "<r><imagesSet>" + images + "</imagesSet></r>"},
            {"DescribeSubnets", "<r><subnetSet>" + subnets + "</subnetSet></r>"},
            {"DescribeSecurityGroups", "<r><securityGroupInfo/></r>"},
            {"DescribeKeyPairs", "<r><keySet/></r>"},
            {"DescribeVpcs", "<r><vpcSet/></r>"}};
}

// Images arrive as ami-2, ami-10, ami-2 and one without an id. The choices drop the blank and the
// repeat and are sorted as text, so ami-10 comes before ami-2 and is preselected.
TEST(Ec2ConsoleAdapter, LaunchFormLooksUpItsChoicesInOrder) {
    Ec2Peer peer(
        lookups("<item><imageId>ami-2</imageId></item><item><imageId>ami-10</imageId></item>"
                "<item><imageId>ami-2</imageId></item><item><imageId></imageId></item>",
                "<item><subnetId>subnet-0123abcd</subnetId></item>"));
    auto built = form(peer.client(), "eu-west-1", std::nullopt, Action::Create);
    EXPECT_EQ(peer.actions(), (std::vector<std::string>{"DescribeImages", "DescribeSubnets",
                                                        "DescribeSecurityGroups",
                                                        "DescribeKeyPairs", "DescribeVpcs"}));
    for (const auto& request : peer.seen()) {
        // The lookups send no filters, and they are signed for the region given to form, since a
        // launch has no resource whose region could be used.
        EXPECT_TRUE(request.parameters.empty()) << request.what;
        EXPECT_NE(request.head.find("/eu-west-1/ec2/aws4_request"), std::string::npos);
    }
    EXPECT_EQ(built.service, Service::Ec2);
    EXPECT_EQ(built.region, "eu-west-1");
    std::vector<std::string> keys;
    for (const auto& field : built.fields) keys.push_back(field.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"image", "subnet", "group", "key", "type", "tags"}));
    EXPECT_EQ(std::get<forms::ChoiceKind>(built.fields[0].kind).options,
              (std::vector<std::string>{"ami-10", "ami-2"}));
    EXPECT_EQ(built.value("image"), "ami-10");
    EXPECT_EQ(built.value("subnet"), "subnet-0123abcd");
    EXPECT_EQ(std::get<forms::ChoiceKind>(built.fields[2].kind).options,
              (std::vector<std::string>{""}));
    EXPECT_EQ(built.fields[3].label, "SSH key pair");
    EXPECT_EQ(built.value("key"), "");
    EXPECT_EQ(built.value("type"), "t3.micro");
    EXPECT_EQ(built.value("tags"), "{}");
    // The preselected values count as the starting point, so an untouched launch form is not dirty
    // although its fields are filled.
    EXPECT_FALSE(built.dirty());

    struct Case {
        std::string name;
        std::map<std::string, std::string> bodies;
        std::string error;
        // The number of requests sent before the refusal. Choices are checked as they arrive:
        // without an image the form stops after one request, and without a subnet after two.
        std::size_t requests;
    } cases[] = {
        {"no image", lookups("", "<item><subnetId>subnet-1</subnetId></item>"),
         "ConsoleError: No available Image; create the dependency first", 1},
        {"no subnet", lookups("<item><imageId>ami-1</imageId></item>", ""),
         "ConsoleError: No available Subnet; create the dependency first", 2},
    };
    for (const auto& c : cases) {
        Ec2Peer scripted(c.bodies);
        EXPECT_EQ(
            failure([&] { form(scripted.client(), "us-east-1", std::nullopt, Action::Create); }),
            c.error)
            << c.name;
        EXPECT_EQ(scripted.seen().size(), c.requests) << c.name;
    }
    // The network's answer must arrive even though the form takes nothing from it.
    auto no_network = lookups("<item><imageId>ami-1</imageId></item>",
                              "<item><subnetId>subnet-1</subnetId></item>");
    // Removing the body makes the peer refuse this one action. The error keeps the server's code,
    // unlike the adapter's own errors, which carry ConsoleError.
    no_network.erase("DescribeVpcs");
    Ec2Peer refused(no_network);
    EXPECT_EQ(failure([&] { form(refused.client(), "us-east-1", std::nullopt, Action::Create); }),
              "Unscripted: no reply");
}

// The table pairs an action with the state described now and expects either the form's note or a
// refusal. Termination is offered for stopped and pending instances but not for one already
// shutting down, while a reboot of a pending instance is refused.
TEST(Ec2ConsoleAdapter, InstanceFormsFollowTheRefreshedState) {
    struct Case {
        Action action;
        std::string state;
        std::string outcome;
    } cases[] = {
        {Action::StartInstance, "stopped",
         "The instance state will be refreshed after dispatch. Host operations may take time."},
        {Action::StartInstance, "running",
         "ConsoleError: Action is unavailable in the current instance state"},
        {Action::StopInstance, "stopped",
         "ConsoleError: Action is unavailable in the current instance state"},
        {Action::RebootInstance, "pending",
         "ConsoleError: Action is unavailable in the current instance state"},
        {Action::RebootInstance, "running",
         "The instance state will be refreshed after dispatch. Host operations may take time."},
        {Action::TerminateInstance, "stopped",
         "Termination destroys the backing instance. This cannot be undone."},
        {Action::TerminateInstance, "pending",
         "Termination destroys the backing instance. This cannot be undone."},
        {Action::TerminateInstance, "shutting-down",
         "ConsoleError: Action is unavailable in the current instance state"},
        {Action::Edit, "stopped",
         "Edit instance tags. Instance attributes are not editable here; tag changes may "
         "partially apply."},
        {Action::Delete, "running", "ConsoleError: Unsupported instance action"},
        {Action::CreateStream, "running", "ConsoleError: Unsupported instance action"},
    };
    for (const auto& c : cases) {
        // The row still says "running": the state judged is the one described now.
        Ec2Peer peer({{"DescribeInstances",
                       describe_xml(instance_xml(kId, c.state,
                                                 "<tagSet><item><key>k</key><value>v</value>"
                                                 "</item></tagSet>"))}});
        const std::string outcome = outcome_of([&] {
            // In the refused cases form throws here, so the checks below run just for the forms
            // that were built.
            auto built = form(peer.client(), "us-east-1", instance_row("running"), c.action);
            EXPECT_EQ(built.resource->text("state"), c.state);
            if (c.action == Action::Edit) {
                // The selected row has no tags, so this value can come only from the refreshed
                // instance.
                EXPECT_EQ(built.value("tags"), R"({"k":"v"})");
            }
            return built.note;
        });
        EXPECT_EQ(outcome, c.outcome) << forms::action_label(c.action) << " " << c.state;
    }
    // The peer has no script at all. The missing selection must be noticed before a request goes
    // out, which the empty record at the end confirms.
    Ec2Peer idle({});
    for (auto action : {Action::Edit, Action::StopInstance, Action::TerminateInstance}) {
        EXPECT_EQ(failure([&] { form(idle.client(), "us-east-1", std::nullopt, action); }),
                  "ConsoleError: No instance selected");
    }
    EXPECT_TRUE(idle.seen().empty());
}

// Builds the form without lookups, so plan is tested apart from form. The tags passed here are the
// baseline: a later set changes the value, and an edit plans the difference between the two. Text
// that is not JSON throws the parser's own exception, not an ApiError.
Form planned_form(Action action, std::string tags = "{}") {
    auto built = Form::create(
        Service::Ec2, action, "us-east-1",
        action == Action::Create ? std::nullopt : std::optional<Resource>(instance_row()));
    if (action == Action::Create) {
        built.fields.push_back(Field::choice("image", "Image", "ami-1", {"ami-1"}));
        // The blank is the sole choice here, so the launch plan shows what is sent for a subnet
        // without a value.
        built.fields.push_back(Field::choice("subnet", "Subnet", "", {""}));
        built.fields.push_back(Field::choice("group", "Security group", "", {"", "sg-1"}));
        built.fields.push_back(Field::choice("key", "SSH key pair", "", {"", "k1"}));
        built.fields.push_back(Field::text("type", "Instance type", "t3.micro", true));
    }
    built.fields.push_back(Field::tags(nlohmann::json::parse(tags)));
    return built;
}

// Leaves out Version but keeps Action, and keeps the order of the body, so the expected lists read
// like the request itself.
Pairs parameters_of(const Call& call) {
    Pairs parameters;
    for (auto& pair : models::query::decode_form(call.body)) {
        if (pair.first != "Version") parameters.push_back(std::move(pair));
    }
    return parameters;
}

// The tags are set as b, a and must go out as a, b, numbered from 1. A blank group or key is left
// out, while SubnetId is sent even when blank, and the tag specification's resource type is sent
// even without tags.
TEST(Ec2ConsoleAdapter, LaunchPlanSendsItsParametersInOrder) {
    auto launch = planned_form(Action::Create);
    launch.set("tags", R"({"b":"2","a":"1"})");
    auto calls = plan(launch);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(calls[0].mutating);
    EXPECT_EQ(calls[0].service, "ec2");
    EXPECT_EQ(parameters_of(calls[0]), (Pairs{{"Action", "RunInstances"},
                                              {"ImageId", "ami-1"},
                                              {"InstanceType", "t3.micro"},
                                              {"MinCount", "1"},
                                              {"MaxCount", "1"},
                                              {"SubnetId", ""},
                                              {"TagSpecification.1.Tag.1.Key", "a"},
                                              {"TagSpecification.1.Tag.1.Value", "1"},
                                              {"TagSpecification.1.Tag.2.Key", "b"},
                                              {"TagSpecification.1.Tag.2.Value", "2"},
                                              {"TagSpecification.1.ResourceType", "instance"}}));
    launch.set("tags", "{}");
    launch.set("group", "sg-1");
    launch.set("key", "k1");
    EXPECT_EQ(parameters_of(plan(launch)[0]),
              (Pairs{{"Action", "RunInstances"},
                     {"ImageId", "ami-1"},
                     {"InstanceType", "t3.micro"},
                     {"MinCount", "1"},
                     {"MaxCount", "1"},
                     {"SubnetId", ""},
                     {"SecurityGroupId.1", "sg-1"},
                     {"KeyName", "k1"},
                     {"TagSpecification.1.ResourceType", "instance"}}));
    // An array is valid JSON but no set of tags, so plan itself must refuse it; it does not rely
    // on the form having been checked before.
    launch.set("tags", "[]");
    EXPECT_EQ(failure([&] { plan(launch); }),
              "ConsoleError: Tags: use a JSON object with unique keys and string values "
              "(maximum 50)");
}

// The baseline is a=1, b=1. Setting a=2 alone gives CreateTags for a and then DeleteTags for b;
// unchanged keys are not sent. Numbering starts again at 1 in the second call, deletions carry no
// value, and an unchanged set plans no call at all.
TEST(Ec2ConsoleAdapter, TagEditPlansCreateTagsThenDeleteTagsOfTheDifference) {
    const std::string id(kId);
    struct Case {
        std::string name;
        std::string tags;
        std::vector<Pairs> calls;
    } cases[] = {
        {"unchanged", R"({"a":"1","b":"1"})", {}},
        {"a value changed and a key removed",
         R"({"a":"2"})",
         {{{"Action", "CreateTags"},
           {"ResourceId.1", id},
           {"Tag.1.Key", "a"},
           {"Tag.1.Value", "2"}},
          {{"Action", "DeleteTags"}, {"ResourceId.1", id}, {"Tag.1.Key", "b"}}}},
        {"keys added",
         R"({"a":"1","b":"1","d":"4","c":"3"})",
         {{{"Action", "CreateTags"},
           {"ResourceId.1", id},
           {"Tag.1.Key", "c"},
           {"Tag.1.Value", "3"},
           {"Tag.2.Key", "d"},
           {"Tag.2.Value", "4"}}}},
        {"all removed",
         "{}",
         {{{"Action", "DeleteTags"},
           {"ResourceId.1", id},
           {"Tag.1.Key", "a"},
           {"Tag.2.Key", "b"}}}},
    };
    for (const auto& c : cases) {
        auto edit = planned_form(Action::Edit, R"({"a":"1","b":"1"})");
        edit.set("tags", c.tags);
        std::vector<Pairs> calls;
        for (const auto& call : plan(edit)) {
            EXPECT_TRUE(call.mutating);
            calls.push_back(parameters_of(call));
        }
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// The forms here have no fields, so a state change must be planned from the action and the
// resource id alone; reading a tags field would fail.
TEST(Ec2ConsoleAdapter, StateChangesAreOneCallAndOtherActionsAreRefused) {
    const std::string id(kId);
    struct Case {
        Action action;
        std::string outcome;
    } cases[] = {
        {Action::StartInstance, "StartInstances"},
        {Action::StopInstance, "StopInstances"},
        {Action::RebootInstance, "RebootInstances"},
        {Action::TerminateInstance, "TerminateInstances"},
        {Action::Delete, "ConsoleError: Unsupported instance action"},
        {Action::SendMessage, "ConsoleError: Unsupported instance action"},
        {Action::CreateStream, "ConsoleError: Unsupported instance action"},
    };
    for (const auto& c : cases) {
        auto built = Form::create(Service::Ec2, c.action, "us-east-1", instance_row());
        std::string outcome;
        try {
            auto calls = plan(built);
            // Ends the test on a wrong count, since the lines below index the first call.
            ASSERT_EQ(calls.size(), 1U);
            EXPECT_TRUE(calls[0].mutating);
            auto parameters = parameters_of(calls[0]);
            // The action name is taken from the result itself, so this line checks just the shape:
            // one action and one instance id. The name is judged against the table afterwards.
            EXPECT_EQ(parameters, (Pairs{{"Action", parameters[0].second}, {"InstanceId.1", id}}));
            outcome = parameters[0].second;
        } catch (const ApiError& error) {
            outcome = error.code + ": " + error.message;
        }
        EXPECT_EQ(outcome, c.outcome) << forms::action_label(c.action);
    }
}

}  // namespace
}  // namespace quoravin::tui::services::ec2
