"""scripts/include_graph.py on small source trees: cycles between service folders, and between the
subfolders and own files of any folder of any layer at any depth, an edge to another service folder
that is neither services/invocation/ nor a primitive, a pending entry that no longer occurs,
includes of a higher layer, product code that includes test code and model functions defined
outside models/ fail it, each fault named, relative includes read as the compiler reads them;
unit tests and test support do not."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(os.environ.get("QUORAVIN_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2])) / "scripts" / "include_graph.py"

# A tree that keeps the layers and whose service folders form no cycle.
CLEAN = {
    "models/error.hpp": "",
    "clients/store.hpp": '#include "models/error.hpp"\n',
    "services/invocation/queues.hpp": '#include "models/error.hpp"\n',
    "services/sqs/sqs.hpp": '#include "services/invocation/queues.hpp"\n#include "clients/store.hpp"\n',
    "services/events/sends.cpp": '#include "services/invocation/queues.hpp"\n',
    "routes/sqs/endpoint.cpp": '#include "services/sqs/sqs.hpp"\n',
    "main/assembly.cpp": '#include "routes/sqs/endpoint.hpp"\n#include "services/events/sends.hpp"\n',
    "ui/screen.cpp": '#include "clients/store.hpp"\n',
    # Tests and their support may reach above their layer.
    "services/sqs/sqs_test.cpp": '#include "main/assembly.hpp"\n#include "services/events/sends.hpp"\n',
    "test_support/served.hpp": '#include "main/assembly.hpp"\n',
    "test_support/sqs_double.hpp": '#include "test_support/served.hpp"\n#include "test_support/queue_fixture.hpp"\n',
    # Subfolders and the folder's own files that include one another one way only: the owner
    # builds the subfolders, which share the folder's types; a primitive beside them.
    "services/dynamodb/dynamodb.hpp": '#include "services/dynamodb/tables/tables.hpp"\n',
    "services/dynamodb/dynamodb.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'
                                      '#include "services/dynamodb/ttl/ttl.hpp"\n',
    "services/dynamodb/tables/tables.cpp": '#include "services/dynamodb/ttl/ttl.hpp"\n'
                                           '#include "services/dynamodb/types.hpp"\n'
                                           '#include "services/clock/clock.hpp"\n',
    "services/dynamodb/ttl/ttl.cpp": '#include "services/dynamodb/types.hpp"\n',
    "services/dynamodb/ttl/ttl_test.cpp": '#include "services/dynamodb/tables/tables.hpp"\n',
    "routes/s3/descriptor.cpp": '#include "routes/s3control/judged.hpp"\n#include "routes/s3/website/rules.hpp"\n',
    "routes/s3control/judged.hpp": '#include "routes/s3family/codec.hpp"\n',
    "routes/s3/website/rules.cpp": '#include "routes/s3/multipart/parts.hpp"\n#include "routes/s3/descriptor.hpp"\n',
    # What models/ declares, models/ defines (or the header itself does, or needs no body).
    "models/endpoint.hpp": (
        "// Declares an interface.\n#pragma once\n#include <string>\n"
        "namespace quoravin::models {\n"
        "struct Hooks {\n"
        "    virtual ~Hooks() = default;\n"
        "    virtual std::string respond(const std::string& body) const = 0;\n"
        "    virtual bool handles_host(std::string_view host) const;\n"
        "    int limit() const { return 3; }\n"
        "    Hooks& operator=(const Hooks&) = delete;\n"
        "};\n"
        "template <class T> T parse(const std::string& text);\n"
        'inline const char* name = "x(y);";  // not a function\n'
        "std::string render(const Hooks& hooks, int width = (1 + 2));\n"
        "extern template int parse<int>(const std::string&);\n"
        "}  // namespace quoravin::models\n"),
    "models/endpoint.cpp": (
        '#include "models/endpoint.hpp"\n'
        "namespace quoravin::models {\n"
        "bool Hooks::handles_host(std::string_view) const { return false; }\n"
        "template <> int parse<int>(const std::string& text) { return std::stoi(text); }\n"
        "std::string render(const Hooks& hooks, int width)\n{\n    return {};\n}\n"
        "}  // namespace quoravin::models\n"),
}


def run(files, pending=None):
    """The exit status and lines of the script on a tree of `files`, with the pending entries
    `pending` (none by default)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, "src", name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        listed = pathlib.Path(root, "pending.json")
        listed.write_text(json.dumps(pending or {}))
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", root, "--pending", str(listed)],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.splitlines()


class IncludeGraphTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        status, lines = run(CLEAN)
        self.assertEqual(status, 0, lines)
        self.assertFalse([line for line in lines if line.startswith(("cycle", "upward"))], lines)

    def test_upward_includes_fail_and_are_named(self):
        cases = [  # file, its text, the line of the include, the layers
            ("models/kinesis/stream.hpp", '#include "services/clock/clock.hpp"\n', 1, "models", "services"),
            ("clients/docker.cpp", '#include <string>\n\n#include "services/sqs/sqs.hpp"\n', 3,
             "clients", "services"),
            ("services/iam/directory.hpp", '  #  include "routes/s3/endpoint.hpp"\n', 1, "services", "routes"),
            ("services/s3/s3.cpp", '#include "main/assembly.hpp"\n', 1, "services", "main"),
            ("routes/sqs/replies.cpp", '#include "main/assembly.hpp"\n', 1, "routes", "main"),
            ("models/view.hpp", '#include "console/screen.hpp"\n', 1, "models", "console"),
        ]
        for name, text, line, layer, target in cases:
            with self.subTest(name=name):
                status, lines = run({**CLEAN, name: text})
                self.assertEqual(status, 1, lines)
                included = text.split('"')[1]
                self.assertEqual([entry for entry in lines if entry.startswith("upward")],
                                 [f'upward: {name}:{line}: "{included}" ({layer} may not include {target})'])

    def test_a_cycle_between_service_folders_fails(self):
        back = {"services/events/sends.cpp": '#include "services/sqs/sqs.hpp"\n'}
        # Only the unit test of sqs includes events: no cycle (the edge itself pending).
        self.assertEqual(run({**CLEAN, **back}, {"edges": [["events", "sqs"]]})[0], 0)
        status, lines = run({**CLEAN, **back, "services/sqs/redrive.cpp": '#include "services/events/sends.hpp"\n'},
                            {"edges": [["events", "sqs"], ["sqs", "events"]]})
        self.assertEqual(status, 1, lines)
        self.assertIn("cycle: events sqs", lines)

    def test_faults_fail_and_are_named(self):
        cases = [  # what is planted, the line that names the fault
            ({"routes/s3family/codec.cpp": '#include "routes/s3/encode.hpp"\n'},
             "cycle: routes: s3 s3control s3family"),
            ({"routes/s3/multipart/parts.cpp": '#include "routes/s3/website/rules.hpp"\n'},
             "cycle: routes/s3: multipart website"),
            ({"services/dynamodb/ttl/expiry.cpp": '#include "services/dynamodb/tables/settings.hpp"\n'},
             "cycle: services/dynamodb: tables ttl"),
            # A component that includes its owner, which builds it; the owner's source counts
            # with its header.
            ({"services/dynamodb/tables/owner.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'},
             "cycle: services/dynamodb: dynamodb.hpp tables"),
            ({"services/dynamodb/ttl/owner.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'},
             "cycle: services/dynamodb: dynamodb.hpp tables ttl"),
            ({"services/sqs/redrive.cpp": '#include "services/events/sends.hpp"\n'},
             "edge: sqs -> events (a service folder reaches another only through "
             "services/invocation/ or a primitive)"),
            ({"services/sqs/redrive.cpp": '#include <string>\n#include "test_support/served.hpp"\n'},
             'test-support: services/sqs/redrive.cpp:2: "test_support/served.hpp" '
             "(product code may not include test code)"),
            ({"services/sqs/testing/queues.hpp": '#include "services/sqs/testing/queue_fixture.hpp"\n'},
             'test-support: services/sqs/testing/queues.hpp:1: "services/sqs/testing/queue_fixture.hpp" '
             "(product code may not include test code)"),
            # The hook defined in routes/, as the models header's function no file of models/ has.
            ({"models/endpoint.cpp": CLEAN["models/endpoint.cpp"].replace(
                "bool Hooks::handles_host(std::string_view) const { return false; }\n", ""),
              "routes/endpoint.cpp": '#include "models/endpoint.hpp"\n'
                                     "bool quoravin::models::Hooks::handles_host(std::string_view) const "
                                     "{ return false; }\n"},
             "undefined: models/endpoint.hpp:8: handles_host (declared in models/, defined outside it)"),
            ({"models/endpoint.cpp": CLEAN["models/endpoint.cpp"].replace("template <>", "// template <>")
              .replace("int parse<int>(const std::string& text) { return std::stoi(text); }", "")},
             "undefined: models/endpoint.hpp:12: parse (declared in models/, defined outside it)"),
        ]
        for planted, fault in cases:
            with self.subTest(fault=fault):
                status, lines = run({**CLEAN, **planted})
                self.assertEqual(status, 1, lines)
                faults = [line for line in lines if line.startswith(
                    ("cycle", "upward", "test-support", "undefined", "edge", "stale"))]
                self.assertEqual(faults, [fault])

    def test_knots_at_every_depth_of_every_layer_fail(self):
        """Below a folder's children, in a folder's own files beside its subfolders (a routes
        folder's too), and in the layers beyond services/ and routes/: each knot is named by the
        deepest folder that holds it."""
        cases = [  # what is planted, the line that names the knot
            # Two levels below a service folder: a file beside a subfolder of the expression
            # language and that subfolder.
            ({"services/dynamodb/expression/overlap.hpp": "",
              "services/dynamodb/expression/overlap.cpp": '#include "services/dynamodb/expression/parser/mod.hpp"\n',
              "services/dynamodb/expression/parser/operand.cpp":
                  '#include "services/dynamodb/expression/overlap.hpp"\n'},
             "cycle: services/dynamodb/expression: overlap.hpp parser"),
            # Three levels down, between two own files (a header and the other's source).
            ({"services/dynamodb/expression/parser/mod.hpp": '#include "services/dynamodb/expression/parser/operand.hpp"\n',
              "services/dynamodb/expression/parser/operand.hpp": "",
              "services/dynamodb/expression/parser/operand.cpp":
                  '#include "services/dynamodb/expression/parser/mod.hpp"\n'},
             "cycle: services/dynamodb/expression/parser: mod.hpp operand.hpp"),
            # A file directly in src/services/ and a service folder.
            ({"services/names.hpp": '#include "services/sqs/sqs.hpp"\n',
              "services/sqs/queues.cpp": '#include "services/names.hpp"\n'},
             "cycle: services: names.hpp sqs"),
            # A file directly in src/routes/ and the gateway beside it.
            ({"routes/partitions.hpp": "",
              "routes/partitions.cpp": '#include "routes/gateway/pipeline.hpp"\n',
              "routes/gateway/pipeline.cpp": '#include "routes/partitions.hpp"\n'},
             "cycle: routes: gateway partitions.hpp"),
            # A route folder's own file and its subfolder.
            ({"routes/s3/website/rules.cpp": '#include "routes/s3/multipart/parts.hpp"\n#include "routes/s3/objects.hpp"\n',
              "routes/s3/objects.hpp": "",
              "routes/s3/objects.cpp": '#include "routes/s3/website/rules.hpp"\n'},
             "cycle: routes/s3: objects.hpp website"),
            ({"routes/dynamodb/decode/items.hpp": '#include "routes/dynamodb/decode/batches.hpp"\n',
              "routes/dynamodb/decode/batches.hpp": '#include "routes/dynamodb/decode/items.hpp"\n'},
             "cycle: routes/dynamodb/decode: batches.hpp items.hpp"),
            ({"models/iam/records.hpp": "", "models/iam/records.cpp": '#include "models/iam/record_json.hpp"\n',
              "models/iam/record_json.hpp": "", "models/iam/record_json.cpp": '#include "models/iam/records.hpp"\n'},
             "cycle: models/iam: record_json.hpp records.hpp"),
            ({"models/endpoint.cpp": CLEAN["models/endpoint.cpp"] + '#include "models/kinesis/stream.hpp"\n',
              "models/kinesis/stream.cpp": '#include "models/endpoint.hpp"\n'},
             "cycle: models: endpoint.hpp kinesis"),
            ({"clients/aws_http/aws_http.hpp": '#include "clients/aws_http/transport.hpp"\n',
              "clients/aws_http/transport.hpp": "",
              "clients/aws_http/transport.cpp": '#include "clients/aws_http/aws_http.hpp"\n'},
             "cycle: clients/aws_http: aws_http.hpp transport.hpp"),
            ({"main/assembly.hpp": "", "main/sqs_factory.hpp": '#include "main/assembly.hpp"\n',
              "main/assembly.cpp": CLEAN["main/assembly.cpp"] + '#include "main/sqs_factory.hpp"\n'},
             "cycle: main: assembly.hpp sqs_factory.hpp"),
            ({"tui/forms/form.cpp": '#include "tui/services/s3.hpp"\n',
              "tui/services/s3.cpp": '#include "tui/forms/form.hpp"\n'},
             "cycle: tui: forms services"),
        ]
        for planted, fault in cases:
            with self.subTest(fault=fault):
                status, lines = run({**CLEAN, **planted})
                self.assertEqual(status, 1, lines)
                self.assertEqual([line for line in lines if line.startswith(("cycle", "upward", "edge"))],
                                 [fault])
                # Pending, the knot passes; only a unit test that closes it is no knot.
                folder, nodes = fault[len("cycle: "):].split(": ")
                self.assertEqual(run({**CLEAN, **planted}, {"cycles": [[folder, nodes]]})[0], 0)

    def test_relative_includes_count_as_the_files_they_name(self):
        """A quoted include is read against the including file's folder when it climbs ("../")
        or names a file there, as the compiler reads it; an angled one against src/."""
        cases = [  # what is planted, the faults
            ({"clients/store.cpp": '#include "../services/sqs/sqs.hpp"\n'},
             ['upward: clients/store.cpp:1: "../services/sqs/sqs.hpp" (clients may not include services)']),
            ({"models/kinesis/stream.hpp": '#include <string>\n#include "./../../routes/sqs/endpoint.hpp"\n'},
             ['upward: models/kinesis/stream.hpp:2: "./../../routes/sqs/endpoint.hpp" '
              "(models may not include routes)"]),
            ({"clients/docker.cpp": "#include <services/sqs/sqs.hpp>\n#include <fmt/format.h>\n"},
             ['upward: clients/docker.cpp:1: "services/sqs/sqs.hpp" (clients may not include services)']),
            ({"services/sqs/redrive.cpp": '#include "../events/sends.hpp"\n'},
             ["edge: sqs -> events (a service folder reaches another only through services/invocation/ "
              "or a primitive)"]),
            ({"services/dynamodb/ttl/expiry.cpp": '#include "../tables/settings.hpp"\n'},
             ["cycle: services/dynamodb: tables ttl"]),
            # The owner reaches its component by a name beside it, which the component's
            # include of the owner closes; a name with no file beside it is read against src/
            # (src/dynamodb.hpp, nothing of the folder).
            ({"services/dynamodb/dynamodb.hpp": "",
              "services/dynamodb/dynamodb.cpp": '#include "dynamodb.hpp"\n#include "tables/tables.hpp"\n',
              "services/dynamodb/tables/tables.hpp": "",
              "services/dynamodb/tables/view.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'},
             ["cycle: services/dynamodb: dynamodb.hpp tables"]),
            ({"services/dynamodb/tables/view.cpp": '#include "dynamodb.hpp"\n'}, []),
            ({"services/dynamodb/tables/owner.cpp": '#include "../dynamodb.hpp"\n'},
             ["cycle: services/dynamodb: dynamodb.hpp tables"]),
            ({"routes/sqs/replies.cpp": '#include "../../test_support/served.hpp"\n'},
             ['test-support: routes/sqs/replies.cpp:1: "../../test_support/served.hpp" '
              "(product code may not include test code)"]),
            # Out of src/ it names no file of ours.
            ({"models/region.cpp": '#include "../../build/generated/regions.hpp"\n'}, []),
        ]
        for planted, faults in cases:
            with self.subTest(planted=planted):
                status, lines = run({**CLEAN, **planted})
                self.assertEqual(status, 1 if faults else 0, lines)
                self.assertEqual([line for line in lines if line.startswith(
                    ("cycle", "upward", "edge", "test-support", "stale"))], faults)

    def test_pending_entries_hold_only_while_they_stand(self):
        edge = {"services/sqs/redrive.cpp": '#include "services/events/sends.hpp"\n'}
        knot = {"services/dynamodb/ttl/owner.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'}
        pending = {"edges": [["sqs", "events"]],
                   "cycles": [["services/dynamodb", "dynamodb.hpp tables ttl"]]}
        cases = [  # what is planted, the faults
            ({**edge, **knot}, []),
            # A smaller knot within the entry still passes; the entry's edge gone is stale.
            ({"services/dynamodb/tables/owner.cpp": '#include "services/dynamodb/dynamodb.hpp"\n'},
             ["stale pending entry: edge sqs -> events"]),
            (edge, ["stale pending entry: cycle services/dynamodb: dynamodb.hpp tables ttl"]),
            # A knot larger than its entry, and an edge no entry names, are faults (the entry then
            # names no knot that stands).
            ({**edge, **knot, "services/dynamodb/ttl/back.cpp": '#include "services/dynamodb/stream/log.hpp"\n',
              "services/dynamodb/stream/log.cpp": '#include "services/dynamodb/tables/tables.hpp"\n',
              "services/sqs/names.cpp": '#include "services/ecs/tasks.hpp"\n'},
             ["edge: sqs -> ecs (a service folder reaches another only through services/invocation/ "
              "or a primitive)", "cycle: services/dynamodb: dynamodb.hpp stream tables ttl",
              "stale pending entry: cycle services/dynamodb: dynamodb.hpp tables ttl"]),
        ]
        for planted, faults in cases:
            with self.subTest(faults=faults):
                status, lines = run({**CLEAN, **planted}, pending)
                self.assertEqual(status, 1 if faults else 0, lines)
                self.assertEqual([line for line in lines if line.startswith(("cycle", "edge", "stale"))],
                                 faults)
                if not faults:
                    self.assertIn("pending: edge: sqs -> events", lines)


if __name__ == "__main__":
    unittest.main()
