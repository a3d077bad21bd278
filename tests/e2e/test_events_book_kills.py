"""The EventBridge rule book killed at any moment keeps every rule it acknowledged: a writer puts
rules from eight threads and prints each one once it is durable, with its generation, and is
killed with SIGKILL at random points; each reopening must hold every printed rule with the
generation it was acknowledged with."""

import os
import random
import signal
import subprocess
import tempfile
import unittest

ACCOUNT = "123456789012"
TOOL = os.path.join(os.environ["QUORAVIN_BUILD_DIR"], "drivers", "events_book_tool")


class EventsBookKills(unittest.TestCase):
    def test_every_acknowledged_rule_survives_kills(self):
        rng = random.Random(20261218)
        with tempfile.TemporaryDirectory(prefix="quoravin-events-book-") as data:
            acknowledged = []
            for round_number in range(8):
                writer = subprocess.Popen(
                    [TOOL, "commit", data, ACCOUNT, str(round_number)],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                wanted = rng.randint(1, 600)
                seen = []
                while len(seen) < wanted:
                    line = writer.stdout.readline()
                    if not line:
                        break
                    seen.append(line)
                writer.send_signal(signal.SIGKILL)
                # Through the same buffered reader: it may already hold lines read ahead.
                out, err = writer.stdout.read(), writer.stderr.read()
                writer.wait(timeout=60)
                writer.stdout.close()
                writer.stderr.close()
                self.assertEqual(writer.returncode, -signal.SIGKILL, err)
                self.assertGreaterEqual(len(seen), wanted, err)
                acknowledged.extend(line for line in "".join(seen + [out]).splitlines() if line)

                check = subprocess.run([TOOL, "check", data, ACCOUNT],
                                       input="\n".join(acknowledged) + "\n",
                                       capture_output=True, text=True, timeout=120)
                self.assertEqual(check.returncode, 0, check.stderr)
                lines = check.stdout.splitlines()
                self.assertEqual([line for line in lines if line.startswith("missing")], [],
                                 f"round {round_number}")
                self.assertGreaterEqual(int(lines[-1].split()[1]), len(acknowledged))
            # Every put got a generation of its own.
            generations = [int(line.split()[1]) for line in acknowledged]
            self.assertEqual(len(set(generations)), len(generations))


if __name__ == "__main__":
    unittest.main()
