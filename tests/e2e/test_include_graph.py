"""scripts/include_graph.py on small source trees: cycles between service folders and includes
of a higher layer fail it, each offending include named; unit tests and test support do not."""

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
    "services/sqs/testing/double.hpp": '#include "test_support/served.hpp"\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), "--src", root],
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
        # Only the unit test of sqs includes events: no cycle.
        self.assertEqual(run({**CLEAN, **back})[0], 0)
        status, lines = run({**CLEAN, **back, "services/sqs/redrive.cpp": '#include "services/events/sends.hpp"\n'})
        self.assertEqual(status, 1, lines)
        self.assertIn("cycle: events sqs", lines)


if __name__ == "__main__":
    unittest.main()
