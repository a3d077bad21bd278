/*
 * Checks the name rule, the order of refusals in `validate`, the lookup in `resolve` and the size
 * quota. The small builders below make a definition that passes, and each refusal case then breaks
 * it in one or more places; where it breaks two rules, the expected message shows which is judged
 * first. The resolve test fills a region state with revisions and looks references up in it. The
 * size tests turn a JSON body into a definition with `kept` and take the length of the body's own
 * dump as the expected value.
 */
#include "services/ecs/catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "test_support/refusal.hpp"

namespace quoravin::services::ecs::catalog {
namespace {
namespace catalog_cases {

using models::ecs::ContainerDefinition;
using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// The refusal expected from the catalog: its code and status are the same throughout, so cases
// state only the message.
Refusal client(const std::string& message) { return {"ClientException", message, 400}; }

// The memory is set so that the container passes the memory rule by itself; cases about memory
// take it away again. `essential` keeps its default, which the "valid" case needs to be true.
ContainerDefinition container(std::string name, std::string image = "img") {
    ContainerDefinition c;
    c.name = std::move(name);
    c.image = std::move(image);
    c.memory = 64;
    return c;
}

// With one container from `container` this is the smallest definition the tests treat as valid: no
// volumes, no roles, no task memory.
NewTaskDefinition definition(std::vector<ContainerDefinition> containers) {
    NewTaskDefinition d;
    d.family = "web";
    d.container_definitions = std::move(containers);
    return d;
}

// The default configuration holds just the one member that is required; cases pass their own to
// break or extend it.
json efs_volume(const std::string& name, json config = {{"fileSystemId", "fs-1"}}) {
    return {{"name", name}, {"efsVolumeConfiguration", std::move(config)}};
}

// Takes the mount points as any JSON, so that a case can also pass something that is not an array.
// The definition declares one volume, "data", for mounts to refer to.
NewTaskDefinition mounting(json mount_points) {
    auto d = definition({container("app")});
    d.volumes = {efs_volume("data")};
    d.container_definitions[0].submitted["mountPoints"] = std::move(mount_points);
    return d;
}

// Names the volume that `mounting` declares, which leaves the path as the only thing that can be
// refused.
json mount(const json& path) {
    return json::array({{{"sourceVolume", "data"}, {"containerPath", path}}});
}

TEST(EcsTaskDefinitionNames, FollowTheNameRule) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"web", true},
        {"Web_app-2", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {"web.app", false},
        {"caf\xc3\xa9", false},
        {"a b", false},
        {"a/b", false},
    };
    // The 255 and 256 byte names sit on either side of the limit, and the "\xc3\xa9" case shows
    // that bytes outside ASCII are refused even where they form a letter.
    for (const auto& c : cases) {
        EXPECT_EQ(valid_name(c.name), c.valid) << c.name;
    }
}

TEST(EcsTaskDefinitionValidation, RefusesTheFirstFaultInOrder) {
    // The text that follows the family in the message, starting with the quote that closes it.
    const std::string family_message =
        "' is invalid. Up to 255 letters (uppercase and lowercase), numbers, hyphens, and "
        "underscores are allowed.";
    // Removes the memory as well, so the container breaks two rules and the case shows that the
    // essential rule is judged first.
    const auto not_essential = [](ContainerDefinition c) {
        c.essential = false;
        c.memory.reset();
        return c;
    };
    const auto without_memory = [](ContainerDefinition c) {
        c.memory.reset();
        return c;
    };
    // A definition whose second container logs with `driver`, for `compatibilities`, with or
    // without an execution role.
    const auto logging = [](std::vector<std::string> compatibilities, std::string driver,
                            bool role) {
        // Only the second container logs, so the check has to look past the first to find it.
        auto d = definition({container("a"), container("b")});
        d.requires_compatibilities = std::move(compatibilities);
        // The driver is set in the submitted members, which is where the container's
        // `log_driver()` has to find it for the Fargate cases to be refused.
        d.container_definitions[1].submitted["logConfiguration"] = {{"logDriver", driver}};
        if (role) d.execution_role_arn = "arn:aws:iam::000000000000:role/exec";
        return d;
    };
    const auto fargate_logs = client(
        "Fargate requires task definition to have execution role ARN to support log driver "
        "awslogs.");
    const struct {
        const char* label;
        // A function rather than a value, so each definition is built only when its case runs. An
        // empty `refusal` means that the definition must pass.
        std::function<NewTaskDefinition()> make;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"valid", [] { return definition({container("app")}); }, std::nullopt},
        {"bad family before empty containers",
         [] {
             // Has no containers either, so the message proves that the family is judged before
             // them.
             auto d = definition({});
             d.family = "web.app";
             return d;
         },
         client("Family 'web.app" + family_message)},
        {"256-byte family",
         [] {
             auto d = definition({container("app")});
             // One byte over the limit, and made only of allowed letters, so the length alone is
             // at fault.
             d.family = std::string(256, 'f');
             return d;
         },
         client("Family '" + std::string(256, 'f') + family_message)},
        {"no containers", [] { return definition({}); }, client("Container list cannot be empty.")},
        {"empty name", [] { return definition({container("")}); },
         client("Container.name should not be null or empty.")},
        {"forbidden name character", [] { return definition({container("a.b")}); },
         client("Container.name should not be null or empty.")},
        {"second image reported before the duplicate",
         [] {
             // The second container both repeats the name and lacks an image; the image is the one
             // reported.
             return definition({container("app"), container("app", "")});
         },
         client("Container.image should not be null or empty.")},
        {"duplicate name",
         [] {
             return definition({container("app"), container("app")});
         },
         client("Duplicate container name 'app'.")},
        {"container checks before volumes",
         [] {
             // The volume is invalid too, but the containers are judged first.
             auto d = definition({container("")});
             d.volumes = {json::object()};
             return d;
         },
         client("Container.name should not be null or empty.")},
        {"volume without a name",
         [] {
             auto d = definition({container("app")});
             d.volumes = {json::object()};
             return d;
         },
         client("Invalid volume name")},
        {"duplicate volume",
         [] {
             auto d = definition({container("app")});
             // Both volumes are complete, so nothing but the repeated name can be refused.
             d.volumes = {efs_volume("v"), efs_volume("v")};
             return d;
         },
         client("Duplicate volume name")},
        {"host volume",
         [] {
             auto d = definition({container("app")});
             // The name is valid and the volume is refused for having no "efsVolumeConfiguration".
             d.volumes = {{{"name", "v"}, {"host", {{"sourcePath", "/tmp"}}}}};
             return d;
         },
         client("Only EFS volume configurations are supported")},
        {"no file system",
         [] {
             auto d = definition({container("app")});
             d.volumes = {efs_volume("v", json::object())};
             return d;
         },
         client("EFS fileSystemId is required")},
        {"empty file system id is accepted",
         [] {
             auto d = definition({container("app")});
             // An empty string is enough, because only the presence and the type of the identifier
             // are checked.
             d.volumes = {efs_volume("v", {{"fileSystemId", ""}})};
             return d;
         },
         std::nullopt},
        {"transit encryption null",
         [] {
             auto d = definition({container("app")});
             // A null mode does not count as absent: a member that is present must hold one of the
             // two exact strings.
             d.volumes = {
                 efs_volume("v", {{"fileSystemId", "fs"}, {"transitEncryption", nullptr}})};
             return d;
         },
         client("Invalid EFS encryption or IAM mode")},
        {"iam lower case",
         [] {
             auto d = definition({container("app")});
             // The comparison is case-sensitive, and the mode is found one level down, inside
             // "authorizationConfig".
             d.volumes = {efs_volume(
                 "v", {{"fileSystemId", "fs"}, {"authorizationConfig", {{"iam", "enabled"}}}})};
             return d;
         },
         client("Invalid EFS encryption or IAM mode")},
        {"transit encryption port",
         [] {
             auto d = definition({container("app")});
             // The encryption mode is valid here, so the port is what gets refused.
             d.volumes = {efs_volume("v", {{"fileSystemId", "fs"},
                                           {"transitEncryption", "ENABLED"},
                                           {"transitEncryptionPort", 2049}})};
             return d;
         },
         client("NFS encryption ports require an unavailable NFS backend")},
        {"mount points null", [] { return mounting(nullptr); },
         client("mountPoints must be an array")},
        {"unknown source volume",
         [] {
             // The path is valid, which leaves the unknown volume as the only fault.
             return mounting(json::array({{{"sourceVolume", "x"}, {"containerPath", "/d"}}}));
         },
         client("Mount sourceVolume does not exist")},
        {"path with ..", [] { return mounting(mount("/data/../etc")); },
         client("Invalid mount containerPath")},
        {"path ending in ..", [] { return mounting(mount("/data/..")); },
         client("Invalid mount containerPath")},
        {"relative path", [] { return mounting(mount("data")); },
         client("Invalid mount containerPath")},
        {"path with a colon", [] { return mounting(mount("/data:ro")); },
         client("Invalid mount containerPath")},
        {"empty path", [] { return mounting(mount("")); }, client("Invalid mount containerPath")},
        {"path ..x is accepted", [] { return mounting(mount("/data/..x")); }, std::nullopt},
        {"essential before memory", [=] { return definition({not_essential(container("app"))}); },
         client("Task definition must have at least one essential container.")},
        {"first container without memory",
         [=] {
             // Both "b" and "c" lack memory; the message names the first of them in list order.
             return definition(
                 {container("a"), without_memory(container("b")), without_memory(container("c"))});
         },
         client("Invalid setting for container 'b'. At least one of 'memory' or "
                "'memoryReservation' must be specified.")},
        {"memory reservation suffices",
         [=] {
             auto c = without_memory(container("app"));
             c.memory_reservation = 32;
             return definition({c});
         },
         std::nullopt},
        {"task memory skips the container check",
         [=] {
             // The text "abc" passes because only the presence of a task memory is looked at, not
             // its content.
             auto d = definition({without_memory(container("app"))});
             d.memory = "abc";
             return d;
         },
         std::nullopt},
        {"fargate awslogs without an execution role",
         [=] { return logging({"EC2", "FARGATE"}, "awslogs", false); }, fargate_logs},
        {"memory before the fargate roles",
         [=] {
             // The second container logs to awslogs without a role while the first lacks memory,
             // so two rules are broken and the memory rule answers.
             auto d = logging({"FARGATE"}, "awslogs", false);
             d.container_definitions[0].memory.reset();
             return d;
         },
         client("Invalid setting for container 'a'. At least one of 'memory' or "
                "'memoryReservation' must be specified.")},
        {"fargate awslogs with an execution role",
         [=] { return logging({"FARGATE"}, "awslogs", true); }, std::nullopt},
        {"fargate with another driver", [=] { return logging({"FARGATE"}, "splunk", false); },
         std::nullopt},
        {"awslogs on EC2 only", [=] { return logging({"EC2"}, "awslogs", false); },
         std::nullopt},
        {"awslogs without compatibilities", [=] { return logging({}, "awslogs", false); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Built outside `refusal_of`, so that only what `validate` throws is compared.
        const auto d = c.make();
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { validate(d); }), *c.refusal) << c.label;
        } else {
            EXPECT_NO_THROW(validate(d)) << c.label;
        }
    }
}

// Builds a revision the way the region state holds it, with the definition behind a shared
// pointer. `number` must match the place in which the revision is added to its family, since
// `resolve` finds it by position.
TaskDefinition revision(const std::string& family, std::uint32_t number, bool active) {
    auto body = std::make_shared<NewTaskDefinition>();
    body->family = family;
    TaskDefinition r;
    r.revision = number;
    r.task_definition_arn =
        models::ecs::task_definition_arn("us-east-1", "000000000000", family, number);
    r.definition = body;
    r.status = active ? "ACTIVE" : "INACTIVE";
    return r;
}

TEST(EcsTaskDefinitionResolve, FindsTheRevisionAReferenceNames) {
    state::RegionState region;
    // Only revision 2 of "web" is active, so the bare family has to skip the newer 3 while "web:1"
    // and "web:3" still resolve. "old" has no active revision: the bare name is refused, "old:1"
    // is found.
    region.add_revision(revision("web", 1, false));
    region.add_revision(revision("web", 2, true));
    region.add_revision(revision("web", 3, false));
    region.add_revision(revision("old", 1, false));
    const struct {
        std::string reference;
        std::optional<std::uint32_t> revision;  // none: refused
    } cases[] = {
        {"web", 2},
        {"web:1", 1},
        {"web:3", 3},
        {"web:02", 2},
        {"web:+2", 2},
        {"arn:aws:ecs:eu-west-1:111122223333:task-definition/web:2", 2},
        {"arn:aws:ecs:eu-west-1:111122223333:task-definition/web", 2},
        {"x/task-definition/y/task-definition/web:1", 1},
        {"web:0", std::nullopt},
        {"web:4", std::nullopt},
        {"web:-1", std::nullopt},
        {"web:", std::nullopt},
        {"web:+", std::nullopt},
        {"web:++2", std::nullopt},
        {"web:2a", std::nullopt},
        {"web:18446744073709551617", std::nullopt},
        {"old", std::nullopt},
        {"old:1", 1},
        {"nope", std::nullopt},
        {"Web", std::nullopt},
        {"", std::nullopt},
    };
    // The number 18446744073709551617 is 2^64 + 1 and would become 1, an existing revision, if it
    // wrapped round. "web:4" is the first number past the three revisions, and "Web" shows that
    // families are matched by case.
    for (const auto& c : cases) {
        if (c.revision) {
            // Declared outside the assertion because the value is read again after it.
            TaskDefinition found;
            ASSERT_NO_THROW(found = resolve(region, c.reference)) << c.reference;
            EXPECT_EQ(found.revision, *c.revision) << c.reference;
        } else {
            EXPECT_EQ(refusal_of([&] { resolve(region, c.reference); }),
                      client("Unable to describe task definition."))
                << c.reference;
        }
    }
}

// A definition as decoded from `body`: what the registration keeps of it.
NewTaskDefinition kept(const json& body) {
    // Starts without containers and takes them from the body; members the body lacks stay unset,
    // so they add nothing to the size.
    auto d = definition({});
    d.family = body.at("family").get<std::string>();
    for (const auto& element : body.at("containerDefinitions")) {
        // The typed image and memory come from `container`, whatever the body says, while the
        // submitted members below are copied from the body unchanged. The size is taken from the
        // latter.
        auto c = container(element.value("name", ""));
        for (const auto& [key, value] : element.items()) c.submitted[key] = value;
        d.container_definitions.push_back(std::move(c));
    }
    // The test for presence is required: `operator[]` on a const JSON value must not be used with
    // a key that is missing.
    if (body.contains("volumes")) d.volumes.assign(body["volumes"].begin(), body["volumes"].end());
    if (body.contains("taskRoleArn")) d.task_role_arn = body["taskRoleArn"];
    if (body.contains("executionRoleArn")) d.execution_role_arn = body["executionRoleArn"];
    if (body.contains("networkMode")) d.network_mode = body["networkMode"];
    if (body.contains("requiresCompatibilities")) {
        d.requires_compatibilities = body["requiresCompatibilities"];
    }
    if (body.contains("cpu")) d.cpu = body["cpu"];
    if (body.contains("memory")) d.memory = body["memory"];
    return d;
}

TEST(EcsTaskDefinitionSize, IsTheCompactTextOfTheDefinitionWithoutItsTags) {
    // The environment value needs care in counting: each inner quote takes two bytes once escaped,
    // and the accented letter is written as raw UTF-8 rather than as an escape. A plain count of
    // characters would miss both.
    const json app = {
        {"name", "app"},
        {"image", "img"},
        {"memory", 64},
        {"environment", json::array({{{"name", "A"}, {"value", "caf\u00e9 \"q\""}}})}};
    // The first body has only the two lists of members that are always there, the second adds
    // volumes and the optional members, so commas and brackets are checked with one and with
    // several elements.
    const json cases[] = {
        {{"family", "web"}, {"containerDefinitions", json::array({app})}},
        {{"family", "web"},
         {"containerDefinitions", json::array({app, {{"name", "b"}, {"essential", false}}})},
         {"volumes", json::array({efs_volume("data")})},
         {"taskRoleArn", "arn:aws:iam::000000000000:role/task"},
         {"executionRoleArn", "arn:aws:iam::000000000000:role/exec"},
         {"networkMode", "awsvpc"},
         {"requiresCompatibilities", json::array({"FARGATE", "EC2"})},
         {"cpu", "256"},
         {"memory", "512"}},
    };
    for (const auto& body : cases) {
        auto d = kept(body);
        // A tag of 300 bytes that the body does not have: the sizes match only if tags are left
        // out.
        d.tags = {{"team", std::string(300, 't')}};
        EXPECT_EQ(definition_size(d), body.dump().size()) << body.dump();
    }
}

TEST(EcsTaskDefinitionSize, PastTheQuotaIsRefusedFirst) {
    // Builds a body whose compact text is exactly `total` bytes long. `total` must be at least the
    // length of the unpadded body, or the subtraction would wrap round.
    const auto padded = [](std::size_t total, const std::string& family) {
        json body = {{"family", family},
                     {"containerDefinitions", json::array({{{"name", "app"},
                                                            {"image", "img"},
                                                            {"memory", 64},
                                                            {"command", json::array({""})}}})}};
        const auto pad = total - body.dump().size();
        // The empty string's quotes are already in the measured length and "x" needs no escape, so
        // each added character lengthens the text by exactly one byte.
        body["containerDefinitions"][0]["command"][0] = std::string(pad, 'x');
        return kept(body);
    };
    // Exactly 65536 bytes still passes, as only a greater length is refused; the next check is one
    // byte longer.
    EXPECT_NO_THROW(validate(padded(most_definition_bytes, "web")));
    // The size is judged before the family.
    EXPECT_EQ(refusal_of([&] { validate(padded(most_definition_bytes + 1, "bad.family")); }),
              client("Actual length: '65537'. Max allowed length is '65536' bytes."));
}

}  // namespace catalog_cases
}  // namespace
}  // namespace quoravin::services::ecs::catalog
