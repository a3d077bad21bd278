"""Two readings and writings that every module does through the harness:
- what the server holds: the harness's readings wait for the pages a burst of calls left free to
  go back before they judge, so a module that read the resident size on its own would judge the
  allocator's timing, not what the server keeps;
- a stand-in's state: the harness writes it whole (write_state), as the stand-ins do, so that a
  stand-in reading it while a test rewrites it never meets an emptied file."""
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules that read the process's memory figures, and which figures.
READERS = {"harness.py": {"VmRSS"}, "stream_support.py": {"VmHWM"}}
FIGURE = re.compile(r"\b(VmRSS|VmHWM|VmSize|VmData)\b|/statm\b|\bsmaps")
# A growth worked out from a reading of the process (its pid), instead of judged by assert_held;
# the peak (stream_support.peak_memory_kib) is read when it happens and judged as it is.
GROWTH = re.compile(r"\b(?!peak_memory_kib\b)\w+\((self\.)?(server\.)?(process\.)?pid\)\s*-")
# A file of a stand-in's state directory opened for writing, with a JSON document dumped into it.
STATE_WRITE = re.compile(r'open\([^\n]*(?:standin|state)[^\n]*,\s*"w"\)[^\n]*\n[^\n]*json\.dump\(')


def modules():
    """(name, text) of every Python module of this folder but this one."""
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".py") and name != os.path.basename(__file__):
            with open(os.path.join(HERE, name)) as source:
                yield name, source.read()


class HarnessRules(unittest.TestCase):
    def test_only_the_harness_reads_the_resident_size(self):
        stray = []
        for name, text in modules():
            found = {match.group(0) for match in FIGURE.finditer(text)}
            if GROWTH.search(text) and name != "harness.py":
                found.add("a growth read by hand")
            if found - READERS.get(name, set()):
                stray.append((name, sorted(found - READERS.get(name, set()))))
        self.assertEqual(stray, [], "read the server's memory through harness.assert_held")

    def test_stand_in_state_is_written_whole(self):
        stray = [name for name, text in modules() if STATE_WRITE.search(text)]
        self.assertEqual(stray, [], "write a stand-in's state through harness.write_state")


if __name__ == "__main__":
    unittest.main()
