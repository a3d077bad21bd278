#include "clients/lxc/lxc_cli.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/free_ports.hpp"
#include "test_support/ci.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/loopback_answer.hpp"
#include "test_support/standin_state.hpp"

namespace quoravin::clients::lxc {
namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

// Turns both outcomes of a call into one string: the ClientError's text, or "(no failure)" when it
// returns normally. Tests can therefore compare with either, and a caller that drops the result is
// saying that a failure does not matter there.
std::string error_of(const std::function<void()>& call) {
    return test_support::failure_text<ClientError>(call, "(no failure)");
}

// The same port every time, so that launch documents can be compared whole.
class FixedPort final : public net::FreePorts {
  public:
    explicit FixedPort(std::uint16_t port) : port_(port) {}
    std::uint16_t free_port(const std::string& host) const override {
        // The host is checked here because it appears in no launch argument a test could compare.
        // It is an EXPECT and not an ASSERT, since a fatal assertion returns without a value and
        // does not compile in a function that must return one.
        EXPECT_EQ(host, "127.0.0.1");
        return port_;
    }
    bool in_use(const std::string&, std::uint16_t) const override { return false; }

  private:
    std::uint16_t port_;
};

MachineSpec spec_of(std::string name) {
    MachineSpec spec;
    spec.name = std::move(name);
    spec.owner = MachineOwner("/srv/quoravin/data");
    spec.record = R"({"instance_id":"i-0abc"})";
    spec.image = "quoravin/debian-12";
    return spec;
}

TEST(LaunchArgs, ExactListsWithTheAddressLast) {
    // The words shared by all cases. They are compared as a list, so order counts, and each
    // setting is one word however many quotes or braces its value holds: the record's JSON is
    // passed as it is, with no shell quoting.
    const Args head{"launch", "quoravin/debian-12",
                    "i-0abc", "--no-profiles",
                    "-c",     "user.managed-by=quoravin",
                    "-c",     "user.quoravin.owner=/srv/quoravin/data",
                    "-c",     R"(user.quoravin.instance={"instance_id":"i-0abc"})"};
    auto with = [&](Args tail) {
        Args all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Case {
        std::string name;
        std::function<void(MachineSpec&)> fill;
        Args expected;
    };
    // A case's expected list is the head plus the words its fields add. User data adds none, so
    // its case expects the bare head. The last case assigns the address first and the cpus third,
    // yet expects cpu, memory, pending key, address: the order comes from launch_args, not from
    // how the spec was filled.
    const std::vector<Case> cases = {
        {"bare", [](MachineSpec&) {}, head},
        {"user data stays off the command line",
         [](MachineSpec& s) { s.user_data = "#cloud-config\npassword: s3cr3t\n"; }, head},
        {"memory in MiB", [](MachineSpec& s) { s.memory_mib = 2048; },
         with({"-c", "limits.memory=2048MiB"})},
        {"every option, the address last",
         [](MachineSpec& s) {
             s.address = "10.0.1.4/24";
             s.memory_mib = 512;
             s.cpus = 2;
             s.user_data = "#!/bin/sh\necho s3cr3t\n";
             s.pending_key = "ssh-ed25519 AAAA";
         },
         with({"-c", "limits.cpu=2", "-c", "limits.memory=512MiB", "-c",
               "user.quoravin.pending-key=ssh-ed25519 AAAA", "-c",
               "user.quoravin.address=10.0.1.4/24"})},
    };
    for (const auto& c : cases) {
        // A fresh spec per case, so that a field set by one case cannot leak into the next.
        auto spec = spec_of("i-0abc");
        c.fill(spec);
        auto args = launch_args(spec);
        EXPECT_EQ(args, c.expected) << c.name;
        for (const auto& word : args) EXPECT_EQ(word.find("s3cr3t"), std::string::npos) << c.name;
    }
}

TEST(LaunchArgs, DocumentCarriesTheDevicesAndTheUserData) {
    auto spec = spec_of("i-0abc");
    const json devices = {
        {"root", {{"type", "disk"}, {"path", "/"}, {"pool", "fast"}}},
        {"ssh",
         {{"type", "proxy"}, {"listen", "tcp:127.0.0.1:40123"}, {"connect", "tcp:127.0.0.1:22"}}}};
    // Both sides are compared as parsed JSON, so key order and spacing do not matter. Without user
    // data the document holds "devices" alone: an empty "config" would fail this comparison.
    EXPECT_EQ(json::parse(launch_document(spec, "fast", 40123)), json({{"devices", devices}}));
    // The text holds quotes, backslashes, newlines and a final byte 0xFF, which is not UTF-8. JSON
    // text must be UTF-8 and the library's default dump throws on such a byte, so the expected
    // text has the replacement character (bytes EF BF BD) in its place and the rest unchanged.
    spec.user_data = "#cloud-config\nruncmd: [\"echo \\\"hi\\\"\"]\n\xFF";
    EXPECT_EQ(json::parse(launch_document(spec, "fast", 40123)),
              json({{"devices", devices},
                    {"config",
                     {{"cloud-init.user-data",
                       "#cloud-config\nruncmd: [\"echo \\\"hi\\\"\"]\n\xEF\xBF\xBD"}}}}));
}

TEST(LaunchArgs, OnlyLocalImagesAreLaunched) {
    // A slash is an ordinary part of a local alias, while a colon anywhere marks a remote, so
    // "ubuntu:22.04" is refused just like "images:debian/12". The expected text is the reason
    // alone; `launch` puts the quoted image in front of it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quoravin/debian-12", ""},
        {"images:debian/12", "the image names a remote (only local images are launched)"},
        {"ubuntu:22.04", "the image names a remote (only local images are launched)"},
        {"-x", "the image begins with '-'"},
        {"", "the image is empty"},
    };
    for (const auto& [image, refusal] : cases) EXPECT_EQ(image_refusal(image), refusal) << image;
}

TEST(MachineInfoParsing, Table) {
    // Builds one list element. A null status leaves the key out altogether, which is a different
    // case from a status of the wrong type such as 103. The element's own name is "ignored", so
    // the check for "i-1" below proves that the reported name is the argument.
    auto element = [](json status, json network) {
        json out = {{"name", "ignored"}, {"state", {{"network", network}}}};
        if (!status.is_null()) out["status"] = status;
        return out;
    };
    auto inet = [](std::string address, std::string scope = "global") {
        return json{{"family", "inet"}, {"address", address}, {"scope", scope}};
    };
    struct Case {
        std::string name;
        json element;
        MachineState state;
        std::optional<std::string> address;
    };
    const std::vector<Case> cases = {
        {"running with eth0", element("Running", {{"eth0", {{"addresses", {inet("10.213.7.4")}}}}}),
         MachineState::Running, "10.213.7.4"},
        {"letter case counts", element("running", json::object()), MachineState::Stopped, {}},
        {"frozen", element("Frozen", nullptr), MachineState::Stopped, {}},
        {"no status", element(nullptr, nullptr), MachineState::Stopped, {}},
        {"status not text", element(103, nullptr), MachineState::Stopped, {}},
        {"another family and scope are passed over",
         element("Running", {{"eth0",
                              {{"addresses",
                                {{{"family", "inet6"}, {"address", "fd00::4"}, {"scope", "global"}},
                                 inet("169.254.0.4", "link"),
                                 inet("10.0.1.4")}}}}}),
         MachineState::Running, "10.0.1.4"},
        {"the chosen entry without a text address ends the search",
         element(
             "Running",
             {{"eth0",
               {{"addresses",
                 {{{"family", "inet"}, {"scope", "global"}, {"address", 4}}, inet("10.0.1.5")}}}}}),
         MachineState::Running,
         {}},
        {"only eth0 is read, never lo or another link",
         element("Running", {{"lo", {{"addresses", {inet("127.0.0.1")}}}},
                             {"br0", {{"addresses", {inet("10.9.9.9")}}}}}),
         MachineState::Running,
         {}},
        {"addresses not a list",
         element("Running", {{"eth0", {{"addresses", "10.0.1.4"}}}}),
         MachineState::Running,
         {}},
        {"not an object at all", json::array({1}), MachineState::Stopped, {}},
    };
    for (const auto& c : cases) {
        auto info = machine_info(c.element, "i-1");
        EXPECT_EQ(info.name, "i-1") << c.name;
        EXPECT_EQ(info.state, c.state) << c.name;
        EXPECT_EQ(info.address, c.address) << c.name;
    }
}

TEST(MachineInfoParsing, SshListenOfTheMachinesOwnDevice) {
    auto with_devices = [](json devices) {
        return json{{"status", "Running"}, {"devices", devices}};
    };
    auto proxy = [](json listen) { return json{{"ssh", {{"type", "proxy"}, {"listen", listen}}}}; };
    const std::vector<std::pair<json, std::optional<std::string>>> cases = {
        {with_devices(proxy("tcp:127.0.0.1:40123")), "127.0.0.1:40123"},
        {with_devices(proxy("udp:127.0.0.1:40123")), std::nullopt},
        {with_devices(proxy(40123)), std::nullopt},
        {with_devices({{"root", {{"type", "disk"}}}}), std::nullopt},
        {json{{"status", "Running"}, {"expanded_devices", proxy("tcp:127.0.0.1:1")}}, std::nullopt},
    };
    for (const auto& [element, ssh] : cases)
        EXPECT_EQ(machine_info(element, "i-1").ssh, ssh) << element.dump();
}

TEST(MachineInfoParsing, NotesAreKeptAndReadBackUnderTheirOwnKeys) {
    // The tags value holds a space, quotes and an equals sign, which must reach lxc as one word
    // without escaping. `config set` takes a key up to the first '=', so the one in "x=y" belongs
    // to the value.
    const machines::MachineNotes notes{"terminated", R"([{"key":"a b","value":"x=y"}])"};
    EXPECT_EQ(note_args("i-1", notes),
              (std::vector<std::string>{"config", "set", "i-1",
                                        "user.quoravin.requested-state=terminated",
                                        R"(user.quoravin.tags=[{"key":"a b","value":"x=y"}])"}));
    // A note that is not given adds no word, so `config set` leaves the stored value of that key
    // alone. "[]" is a given note and is written: an empty list of tags differs from no tags at
    // all.
    EXPECT_EQ(note_args("i-1", {std::nullopt, "[]"}),
              (std::vector<std::string>{"config", "set", "i-1", "user.quoravin.tags=[]"}));
    // The owner and instance keys are needed besides the notes, because parse_owned leaves out an
    // element that lacks either. The tags come back as the exact text that was passed in.
    const json listed = json::array({json{{"name", "i-1"},
                                          {"status", "Stopped"},
                                          {"config",
                                           {{"user.quoravin.owner", "/d"},
                                            {"user.quoravin.instance", "{}"},
                                            {"user.quoravin.requested-state", "terminated"},
                                            {"user.quoravin.tags", *notes.tags}}}}});
    const auto owned = parse_owned(listed.dump(), MachineOwner("/d"));
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].notes, notes);
}

TEST(MachineInfoParsing, BusyMachinesAreThoseARunningOperationNames) {
    const auto op = [](std::string status, json instances) {
        return json{{"id", "x"}, {"status", status}, {"resources", {{"instances", instances}}}};
    };
    const std::vector<std::string> names = {"i-1", "i-2", "i-3"};
    // i-1 is named by two running operations but appears once in the result. The
    // "?project=default" after a name is not part of it, "other" is not among the names asked
    // about, and i-3 is not busy because its operation has ended. The result is i-1 and i-2.
    const json operations = {
        {"running",
         {op("Running", {"/1.0/instances/i-1"}),
          op("Running", {"/1.0/instances/i-1?project=default"}),
          op("Running", {"/1.0/instances/other"})}},
        {"pending", {op("Pending", {"/1.0/instances/i-2?project=default"})}},
        {"success", {op("Success", {"/1.0/instances/i-3"})}},
    };
    EXPECT_EQ(parse_busy(operations.dump(), names), (std::vector<std::string>{"i-1", "i-2"}));
    // The older collection name, and an operation with no instances.
    const json older = {{"running",
                         {op("Running", {"/1.0/containers/i-3"}),
                          json{{"status", "Running"}, {"resources", nullptr}}}}};
    EXPECT_EQ(parse_busy(older.dump(), names), std::vector<std::string>{"i-3"});
    // An empty object and null both mean that no operation exists, which is an ordinary answer. A
    // list is the wrong shape and throws, so that an unexpected reply is not taken for "nothing is
    // busy".
    EXPECT_TRUE(parse_busy("{}", names).empty());
    EXPECT_TRUE(parse_busy("null", names).empty());
    EXPECT_EQ(error_of([&] { parse_busy("[]", names); }),
              "bad lxc operations output: not an object");
    const auto bad = error_of([&] { parse_busy("{", names); });
    EXPECT_TRUE(bad.starts_with("bad lxc operations output: ")) << bad;
}

TEST(MachineInfoParsing, InfoAndOwnedOfListOutput) {
    // What a machine that lxc does not list looks like: the name asked for, the state Missing and
    // no other value. Absence is a state here, not an error.
    const MachineInfo missing{"i-1", std::nullopt, MachineState::Missing, std::nullopt,
                              std::nullopt};
    EXPECT_EQ(parse_info("[]", "i-1"), missing);
    // parse_info takes an object in place of a list as a machine not found, while parse_owned
    // below throws "not a list" for the same shape. Text that is not JSON throws in both.
    EXPECT_EQ(parse_info(R"({"name":"i-1","status":"Running"})", "i-1"), missing);
    // The first element is used without comparing its name: "other" is reported as "i-1". Picking
    // the right machine is left to the anchored pattern "^name$" that `info` gives to `lxc list`,
    // which is why names with pattern characters have to be refused before it runs.
    EXPECT_EQ(
        parse_info(R"([{"name":"other","status":"Running"}])", "i-1"),
        (MachineInfo{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt}));
    auto bad = error_of([] { parse_info("[{", "i-1"); });
    EXPECT_TRUE(bad.starts_with("bad lxc list output: ")) << bad;
    EXPECT_EQ(error_of([] { parse_owned(R"({"a":1})", MachineOwner("/d")); }),
              "bad lxc list output: not a list");
    bad = error_of([] { parse_owned("nope", MachineOwner("/d")); });
    EXPECT_TRUE(bad.starts_with("bad lxc list output: ")) << bad;
    EXPECT_TRUE(parse_owned("[]", MachineOwner("/d")).empty());

    auto machine = [](json name, json config, std::string status = "Stopped") {
        json out = {{"status", status}, {"config", config}};
        if (!name.is_null()) out["name"] = name;
        return out;
    };
    // Of these eight, i-1, i-7 and i-8 are kept. i-2 falls out because the owner must be equal, so
    // "/d/other" is not under "/d"; i-3 has no record, the fourth no name, i-5 a record that is
    // not text, and i-6 no owner. The optional pending key is treated more gently: i-8 has the
    // number 7 there and is still listed, only without a key.
    const json list = {
        machine("i-1",
                {{"user.quoravin.owner", "/d"},
                 {"user.quoravin.instance", "{\"a\":1}"},
                 {"user.quoravin.address", "10.0.1.4/24"}},
                "Running"),
        machine("i-2", {{"user.quoravin.owner", "/d/other"}, {"user.quoravin.instance", "{}"}}),
        machine("i-3", {{"user.quoravin.owner", "/d"}}),
        machine(nullptr, {{"user.quoravin.owner", "/d"}, {"user.quoravin.instance", "{}"}}),
        machine("i-5", {{"user.quoravin.owner", "/d"}, {"user.quoravin.instance", 5}}),
        machine("i-6", {{"user.quoravin.instance", "{}"}}),
        machine("i-7", {{"user.quoravin.owner", "/d"},
                        {"user.quoravin.instance", "{\"b\":2}"},
                        {"user.quoravin.pending-key", "ssh-ed25519 AAAA"}}),
        machine("i-8", {{"user.quoravin.owner", "/d"},
                        {"user.quoravin.instance", "{}"},
                        {"user.quoravin.pending-key", 7}}),
    };
    auto owned = parse_owned(list.dump(), MachineOwner("/d"));
    const std::vector<OwnedMachine> expected = {
        {{"i-1", std::nullopt, MachineState::Running, std::nullopt, std::nullopt},
         "{\"a\":1}",
         "10.0.1.4/24",
         {}},
        {{"i-7", std::nullopt, MachineState::Stopped, "ssh-ed25519 AAAA", std::nullopt},
         "{\"b\":2}",
         std::nullopt,
         {}},
        {{"i-8", std::nullopt, MachineState::Stopped, std::nullopt, std::nullopt},
         "{}",
         std::nullopt,
         {}},
    };
    EXPECT_EQ(owned, expected);
}

// One state directory for the stand-in per test, holding the image it launches from.
class LxcStandIn : public test_support::LxcStandInTest {
  protected:
    void SetUp() override {
        LxcStandInTest::SetUp();
        std::ofstream(state_ + "/images.json") << R"(["quoravin/debian-12"])";
    }

    // Reads the file as raw bytes. A missing file gives an empty text and no failure, so a test
    // that looks for the absence of something also has to show that the file was written.
    std::string read(const std::string& relative) const {
        std::ifstream in(state_ + "/" + relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Replaces the whole file, and the temporary stream closes it at the end of the statement, so
    // the next lxc run sees the new contents. It makes no directories: a machine's files can be
    // written only after its launch.
    void write(const std::string& relative, const std::string& contents) const {
        std::ofstream(state_ + "/" + relative, std::ios::binary) << contents;
    }

    // Every lxc failure text begins with this program's path, so the tests build their expected
    // texts from it. It and the port source are declared before cli_ because members are
    // initialised in order and cli_ is built from both.
    const std::string program_ = QUORAVIN_LXC_STANDIN;
    std::shared_ptr<const net::FreePorts> ports_ = std::make_shared<FixedPort>(40123);
    LxcCli cli_{program_, "default", ports_};
};

TEST_F(LxcStandIn, MachineLifecycle) {
    auto spec = spec_of("i-0abc");
    spec.address = "10.213.7.4/24";
    spec.user_data = "#cloud-config\nchpasswd: s3cr3t\n";
    spec.cpus = 1;
    auto launched = cli_.launch(spec);
    EXPECT_EQ(launched, (MachineInfo{"i-0abc", "10.213.7.4", MachineState::Running, std::nullopt,
                                     "127.0.0.1:40123"}));

    auto recorded = calls();
    // One launch is two runs: `launch` itself, then a `list` whose output gives the returned
    // address and ssh port.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0]["argv"], json(launch_args(spec)));
    EXPECT_EQ(recorded[1]["argv"], json({"list", "^i-0abc$", "--format", "json"}));
    EXPECT_EQ(json::parse(read("machines/i-0abc/launch.stdin")),
              json::parse(launch_document(spec, "default", 40123)));
    // The user data was given to lxc, as the document just compared shows, but the record of the
    // command lines holds none of it.
    EXPECT_EQ(read("calls.jsonl").find("s3cr3t"), std::string::npos);

    const std::vector<OwnedMachine> mine = {
        {{"i-0abc", "10.213.7.4", MachineState::Running, std::nullopt, "127.0.0.1:40123"},
         spec.record,
         "10.213.7.4/24",
         {}}};
    EXPECT_EQ(cli_.owned(spec.owner), mine);
    EXPECT_TRUE(cli_.owned(MachineOwner("/srv/other")).empty());

    cli_.stop("i-0abc");
    // A stopped machine has lost its address, which is read from the live network state, but keeps
    // its ssh port, which is read from its configured device. Removal takes both away.
    EXPECT_EQ(cli_.info("i-0abc"), (MachineInfo{"i-0abc", std::nullopt, MachineState::Stopped,
                                                std::nullopt, "127.0.0.1:40123"}));
    cli_.start("i-0abc");
    EXPECT_EQ(cli_.info("i-0abc").address, "10.213.7.4");
    cli_.remove("i-0abc");
    EXPECT_EQ(cli_.info("i-0abc"), (MachineInfo{"i-0abc", std::nullopt, MachineState::Missing,
                                                std::nullopt, std::nullopt}));
    // The failure names the lxc subcommand, "delete", not the method `remove`. The text after it
    // is what lxc printed.
    EXPECT_EQ(error_of([&] { cli_.remove("i-0abc"); }),
              program_ + " delete failed: Error: Instance not found");
    EXPECT_EQ(error_of([&] { cli_.start("i-0abc"); }),
              program_ + " start failed: Error: Instance not found");

    const std::vector<Args> tail = {{"stop", "i-0abc", "--force"},
                                    {"list", "^i-0abc$", "--format", "json"},
                                    {"start", "i-0abc"},
                                    {"list", "^i-0abc$", "--format", "json"},
                                    {"delete", "i-0abc", "--force"},
                                    {"list", "^i-0abc$", "--format", "json"},
                                    {"delete", "i-0abc", "--force"},
                                    {"start", "i-0abc"}};
    recorded = calls();
    // The first four records are launch, its list, and the two `owned` calls, so the tail starts
    // at index 4. The exact count also shows that stop, start and remove are one run each, with no
    // hidden list or retry.
    ASSERT_EQ(recorded.size(), 4 + tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        EXPECT_EQ(recorded[4 + i]["argv"], json(tail[i])) << i;
}

TEST_F(LxcStandIn, LaunchFailureIsLxcsTextAndTheMachineWaitsForItsAddress) {
    EXPECT_EQ(error_of([&] {
                  auto spec = spec_of("i-1");
                  spec.image = "other/image";
                  cli_.launch(spec);
              }),
              program_ +
                  " launch failed: Error: Failed instance creation: Image \"other/image\" "
                  "not found");
    // Makes the address show at the second look. The list inside `launch` is the first, so launch
    // returns without an address instead of waiting, and the `info` after it is the second and
    // finds 10.0.1.9. Waiting is left to the caller.
    write("machines.json", R"({"i-2": {"address_after": 2}})");
    auto spec = spec_of("i-2");
    spec.address = "10.0.1.9/24";
    EXPECT_EQ(cli_.launch(spec).address, std::nullopt);
    EXPECT_EQ(cli_.info("i-2").address, "10.0.1.9");
    EXPECT_EQ(error_of([&] { cli_.launch(spec); }),
              program_ +
                  " launch failed: Error: Failed instance creation: Instance \"i-2\" "
                  "already exists");
}

TEST_F(LxcStandIn, WriteFileIsPrivateAndKeepsItsNewline) {
    auto spec = spec_of("i-1");
    cli_.launch(spec);
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBn k1\n";
    cli_.write_file("i-1", {"/root/.ssh/authorized_keys", key, "600"});
    const std::string file = state_ + "/machines/i-1/rootfs/root/.ssh/authorized_keys";
    EXPECT_EQ(read("machines/i-1/rootfs/root/.ssh/authorized_keys"), key);
    // The mode is compared through the mask 07777, which drops the file type bits that stat also
    // puts in st_mode.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // With `sh -c`, the first word after the script becomes $0. The second "sh" fills that place,
    // so that the path is $1 and the mode $2; without it both would shift by one.
    EXPECT_EQ(calls().back()["argv"],
              json({"exec", "i-1", "--", "sh", "-c", std::string(write_file_script), "sh",
                    "/root/.ssh/authorized_keys", "600"}));
    // The check above uses the same constant as the code and would follow any edit of the script.
    // Its length is therefore pinned separately, so that a change to it is noticed here.
    EXPECT_EQ(write_file_script.size(), 72u);

    // Empty contents still create the file. The mode 644 shows that chmod has the last word,
    // because the script's umask 077 alone would leave a new file at 600.
    cli_.write_file("i-1", {"/etc/empty", "", "644"});
    ASSERT_EQ(::stat((state_ + "/machines/i-1/rootfs/etc/empty").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    cli_.stop("i-1");
    EXPECT_EQ(error_of([&] {
                  cli_.write_file("i-1", {"/x", "y", "600"});
              }),
              program_ + " exec failed: Error: Instance is not running");
}

TEST_F(LxcStandIn, APendingKeyIsListedUntilItIsInstalled) {
    auto spec = spec_of("i-1");
    spec.pending_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBn";
    EXPECT_EQ(cli_.launch(spec).pending_key, spec.pending_key);
    EXPECT_EQ(cli_.owned(spec.owner).at(0).info.pending_key, spec.pending_key);
    // Installs nothing: it only unsets the configuration key, so it belongs after the key has been
    // written into the machine. From then on both `info` and `owned` report no pending key.
    cli_.key_installed("i-1");
    EXPECT_EQ(calls().back()["argv"],
              json({"config", "unset", "i-1", "user.quoravin.pending-key"}));
    EXPECT_EQ(cli_.info("i-1").pending_key, std::nullopt);
    EXPECT_EQ(cli_.owned(spec.owner).at(0).info.pending_key, std::nullopt);
    EXPECT_EQ(error_of([&] { cli_.key_installed("i-9"); }),
              program_ + " config failed: Error: Instance not found");
}

TEST_F(LxcStandIn, ConsoleLogIsTheBytesAsWritten) {
    cli_.launch(spec_of("i-1"));
    std::string log;
    while (log.size() < 100'000) log += "boot \xFF\xFE line\r\n";
    // Cut to 99,997 bytes and ended with three newlines, the log is exactly 100,000 bytes long.
    // The bytes FF FE, the carriage returns and the trailing newlines would each show a decoding,
    // a conversion or a trim.
    log.resize(100'000 - 3);
    log += "\n\n\n";
    write("machines/i-1/console.log", log);
    EXPECT_EQ(cli_.console_log("i-1", 1024 * 1024), log);
    // The limit keeps the end of the log, not its start: here the bytes from offset 34,464
    // onwards. A limit above the size, as in the line before, gives the whole log.
    EXPECT_EQ(cli_.console_log("i-1", 65536), log.substr(log.size() - 65536));
    EXPECT_EQ(error_of([&] { cli_.console_log("i-9", 65536); }),
              program_ + " console failed: Error: Instance not found");
}

TEST_F(LxcStandIn, RefusedValuesRunNothing) {
    auto remote = spec_of("i-1");
    remote.image = "images:debian/12";
    auto option = spec_of("i-1");
    option.image = "--vm";
    auto named = spec_of("--ephemeral");
    // Names are refused for two reasons. "--ephemeral" and "-f" would be read as options, and
    // "a.*" and "i-1$|." would change the pattern given to `lxc list`: "^i-1$|.$" matches any name
    // that is not empty. The mode likewise must not become an option of chmod inside the guest,
    // and "6" shows that a single octal digit is not enough.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"refusing the image \"images:debian/12\": the image names a remote (only local images "
         "are launched)",
         [&] { cli_.launch(remote); }},
        {"refusing the image \"--vm\": the image begins with '-'", [&] { cli_.launch(option); }},
        {"refusing an lxc instance name: \"--ephemeral\"", [&] { cli_.launch(named); }},
        {"refusing an lxc instance name: \"a.*\"", [&] { cli_.info("a.*"); }},
        {"refusing an lxc instance name: \"-f\"", [&] { cli_.start("-f"); }},
        {"refusing an lxc instance name: \"\"", [&] { cli_.stop(""); }},
        {"refusing an lxc instance name: \"i-1$|.\"", [&] { cli_.remove("i-1$|."); }},
        {"refusing an lxc instance name: \"x-\"", [&] { cli_.console_log("x-", 65536); }},
        {"refusing a guest path that is not absolute: \"root/x\"",
         [&] {
             cli_.write_file("i-1", {"root/x", "k", "600"});
         }},
        {"refusing a file mode that is not octal: \"--reference=/etc/shadow\"",
         [&] {
             cli_.write_file("i-1", {"/root/x", "k", "--reference=/etc/shadow"});
         }},
        {"refusing a file mode that is not octal: \"6\"",
         [&] {
             cli_.write_file("i-1", {"/root/x", "k", "6"});
         }},
    };
    for (const auto& [text, call] : cases) EXPECT_EQ(error_of(call), text);
    // No run was recorded at all, so each value was refused before any process was started, and a
    // refusal cannot leave half of its work done.
    EXPECT_TRUE(calls().empty());
}

TEST_F(LxcStandIn, ANoteIsKeptOnTheMachineOrRefusedAsBusyWhileAnotherOperationHoldsIt) {
    cli_.launch(spec_of("i-1"));
    const machines::MachineNotes notes{"stopped", R"([{"key":"a","value":"b"}])"};
    // (what LXD says, whether the same note may succeed once the other operation ends)
    const std::vector<std::pair<std::string, bool>> refusals = {
        {R"(Error: Failed to create instance update operation: Instance is busy running a \"stop\" operation)",
         true},
        {"Error: ETag doesn't match: 01 vs 02", true},
        {"Error: Instance not found", false},
    };
    for (const auto& [said, busy] : refusals) {
        SCOPED_TRACE(said);
        write("faults.json", R"({"config": {"exit": 1, "stderr": ")" + said + R"("}})");
        // A busy machine must arrive as MachineBusy and the other refusal as a ClientError that is
        // not one, so the busy type is caught first. Reaching the line after the call means that
        // the note was taken despite the failed run.
        try {
            cli_.note("i-1", notes);
            ADD_FAILURE() << "kept";
        } catch (const machines::MachineBusy&) {
            EXPECT_TRUE(busy);
        } catch (const ClientError&) {
            EXPECT_FALSE(busy);
        }
    }
    write("faults.json", "{}");
    cli_.note("i-1", notes);
    const auto owned = cli_.owned(spec_of("i-1").owner);
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].notes, notes);
}

TEST_F(LxcStandIn, HungQueryIsKilledAtItsDeadline) {
    EXPECT_TRUE(cli_.reachable(std::chrono::milliseconds(60'000)));
    // Applies to the second query only. The first has already been made above and answered
    // normally, so the same client is seen both reachable and not.
    write("faults.json", R"({"query": {"sleep_ms": 60000, "on_call": 2}})");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(cli_.reachable(std::chrono::milliseconds(500)));
    // The query sleeps 60 seconds and may take half a second. A bound of 30 tells a killed child
    // from one that was waited for, and still leaves a slow host plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // Killed and reaped: the id names no process any more. (On a loaded host the stand-in may
    // be killed before it got as far as recording its call.)
    auto recorded = calls();
    ASSERT_LE(recorded.size(), 2u);
    for (const auto& call : recorded) {
        // Signal 0 sends nothing and only asks whether the process exists. A child that was killed
        // but not yet waited for would still be found, so ESRCH proves the reaping as well.
        EXPECT_EQ(::kill(call["pid"].get<pid_t>(), 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    write("faults.json",
          R"({"query": {"exit": 1, "stderr": "Error: LXD unix socket not accessible"}})");
    // A query that runs and fails throws with lxc's text. False is kept for one that did not
    // answer in time, so callers can tell a silent LXD from one that refuses.
    EXPECT_EQ(error_of([&] { cli_.reachable(std::chrono::milliseconds(60'000)); }),
              program_ + " query failed: Error: LXD unix socket not accessible");
    // No time at all: the query is killed at its first look, whatever it would have said.
    EXPECT_FALSE(cli_.reachable(std::chrono::milliseconds(0)));
}

using test_support::first_answer;
using test_support::in_ci;

// Polls `done` every 200 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    // The condition is tried at least once, even with a limit of zero. A call in progress is not
    // cut short, so the wait may outlast the limit by one call and one pause.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// The checks that need a real LXD with the image of scripts/ec2-images. Where none answers
// they skip, except under CI, whose test command starts LXD and builds the image.
TEST(LxdEngine, MachineLivesOnLoopbackWithItsAddress) {
    const std::string lxc_binary = "lxc";
    Shell lxc(lxc_binary, "LXD_", std::chrono::seconds(60));
    try {
        // A shorter limit than the shell's usual 60 seconds, so that a host whose LXD hangs is
        // skipped soon.
        lxc.with_time_limit(std::chrono::seconds(20)).run({"query", "/1.0"});
    } catch (const ClientError& error) {
        if (in_ci()) FAIL() << "no LXD at " << lxc_binary << ": " << error.what();
        GTEST_SKIP() << "no LXD at " << lxc_binary << ": " << error.what();
    }
    try {
        lxc.run({"query", "/1.0/images/aliases/quoravin/debian-12"});
    } catch (const ClientError& error) {
        if (in_ci())
            FAIL() << "quoravin/debian-12 is not built (scripts/ec2-images): " << error.what();
        GTEST_SKIP() << "quoravin/debian-12 is not built (scripts/ec2-images builds it)";
    }
    LxcCli cli(lxc_binary, "default", std::make_shared<net::KernelPorts>());
    // Named for this process, so that runs of the suite side by side on one LXD (two trees, two
    // build types) each keep their own machine.
    const std::string name = "quoravin-test-machine-" + std::to_string(::getpid());
    // Removing a machine that does not exist is a failure, and the usual outcome here, so the
    // result is dropped.
    error_of([&] { cli.remove(name); });  // a leftover of an earlier run of this pid
    auto spec = spec_of(name);
    spec.owner = MachineOwner("/tmp/quoravin-lxd-test-" + std::to_string(::getpid()));
    spec.address = "10.213.7.4/24";
    spec.memory_mib = 512;
    // Reaches cloud-init through the launch's standard input.
    spec.user_data =
        "#cloud-config\nwrite_files:\n- path: /run/user-data-ran\n  content: \"é \\\"q\\\"\"\n";
    cli.launch(spec);
    auto address_shows = [&] { return cli.info(name).address == "10.213.7.4"; };
    // What a command inside prints. LXD's exec can end without passing on the output of a command
    // that printed and exited at once (seen under load): a command that always prints is run again
    // until its output arrives.
    auto output_of = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"exec", name, "--"});
        std::string output;
        // Stores the output and tests it in one step, so the last output is what is returned, or
        // an empty text when 30 seconds pass without one. The command may run several times and
        // must be harmless to repeat.
        eventually([&] { return !(output = lxc.run(command)).empty(); }, std::chrono::seconds(30));
        return output;
    };
    ASSERT_TRUE(eventually(address_shows, std::chrono::seconds(120)))
        << cli.console_log(name, 65536);

    // The address sits on eth0 of a veth pair inside, its link down; nothing else but lo.
    auto links = output_of({"ip", "-d", "-4", "addr"});
    EXPECT_NE(links.find("lo: <LOOPBACK"), std::string::npos) << links;
    EXPECT_NE(links.find("eth0@veth-peer0: "), std::string::npos) << links;
    EXPECT_NE(links.find("state DOWN"), std::string::npos) << links;
    EXPECT_NE(links.find("\n    veth "), std::string::npos) << links;
    EXPECT_NE(links.find("inet 10.213.7.4/24 scope global eth0"), std::string::npos) << links;
    // Searching on from just after the machine's address finds no second one. The loopback link's
    // own inet line stands before it and is not counted, and -4 has kept the IPv6 lines out.
    EXPECT_EQ(links.find("inet ", links.find("inet 10.213.7.4") + 1), std::string::npos) << links;

    // The ssh proxy listens on the host's loopback only, and sshd answers through it.
    auto listen = lxc.run({"config", "device", "get", name, "ssh", "listen"});
    // Fatal when it fails, because the port is cut out at a fixed offset and later turned into a
    // number.
    ASSERT_TRUE(listen.starts_with("tcp:127.0.0.1:")) << listen;
    const auto port = listen.substr(std::string("tcp:127.0.0.1:").size());
    EXPECT_EQ(cli.info(name).ssh, "127.0.0.1:" + port);
    auto sockets = Shell("ss").run({"-Hltn", "sport = :" + port});
    // The space after the port ends the match, so that a longer port number beginning with the
    // same digits does not count. The loop below then requires the loopback address on each line,
    // which rules out a second listener on another address.
    EXPECT_NE(sockets.find("127.0.0.1:" + port + " "), std::string::npos) << sockets;
    std::istringstream lines(sockets);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find("127.0.0.1:" + port), std::string::npos) << line;
    // Polled, since a listening proxy does not mean that sshd inside is up yet. The first bytes
    // sshd sends are its protocol version, which begins with "SSH-2.0-", and nothing has to be
    // sent to get them.
    auto ssh_answers = [&] {
        return first_answer(static_cast<std::uint16_t>(std::stoi(port)), "",
                            std::chrono::seconds(5))
            .starts_with("SSH-2.0-");
    };
    EXPECT_TRUE(eventually(ssh_answers, std::chrono::seconds(60)));

    // Judges by the exit status alone: `test` prints nothing, so output_of would wait in vain for
    // text. A missing file is a failed run and counts as "not yet".
    auto user_data_ran = [&] {
        return error_of([&] {
                   lxc.run({"exec", name, "--", "test", "-f", "/run/user-data-ran"});
               }) == "(no failure)";
    };
    EXPECT_TRUE(eventually(user_data_ran, std::chrono::seconds(120)));
    EXPECT_EQ(output_of({"cat", "/run/user-data-ran"}), "é \"q\"");

    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBn k1\n";
    cli.write_file(name, {"/root/.ssh/authorized_keys", key, "600"});
    // The size includes the key's final newline, which a comparison of printed output could miss.
    EXPECT_EQ(output_of({"stat", "-c", "%a %s", "/root/.ssh/authorized_keys"}),
              "600 " + std::to_string(key.size()));
    // The directory's mode comes from the script's umask: mkdir asks for 777, and 077 taken away
    // leaves 700, as sshd expects of a private directory.
    EXPECT_EQ(output_of({"stat", "-c", "%a", "/root/.ssh"}), "700");
    EXPECT_EQ(error_of([&] { cli.console_log(name, 65536); }), "(no failure)");

    const std::vector<OwnedMachine> mine = {
        {{name, "10.213.7.4", MachineState::Running, std::nullopt, "127.0.0.1:" + port},
         spec.record,
         "10.213.7.4/24",
         {}}};
    EXPECT_EQ(cli.owned(spec.owner), mine);

    cli.stop(name);
    EXPECT_EQ(cli.info(name), (MachineInfo{name, std::nullopt, MachineState::Stopped, std::nullopt,
                                           "127.0.0.1:" + port}));
    cli.start(name);
    EXPECT_TRUE(eventually(address_shows, std::chrono::seconds(120)))
        << cli.console_log(name, 65536);
    // The machine is running again at this point, so this also covers removal without a stop
    // first.
    cli.remove(name);
    EXPECT_EQ(cli.info(name).state, MachineState::Missing);
    EXPECT_TRUE(cli.owned(spec.owner).empty());
}

}  // namespace
}  // namespace quoravin::clients::lxc
