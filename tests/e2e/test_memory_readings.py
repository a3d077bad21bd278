"""What the server holds is read in one place: the harness's readings wait for the pages a burst
of calls left free to go back before they judge, so a module that read the resident size on its
own would judge the allocator's timing, not what the server keeps."""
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


class MemoryReadings(unittest.TestCase):
    def test_only_the_harness_reads_the_resident_size(self):
        stray = []
        for name in sorted(os.listdir(HERE)):
            if not name.endswith(".py") or name == os.path.basename(__file__):
                continue
            with open(os.path.join(HERE, name)) as source:
                text = source.read()
            found = {match.group(0) for match in FIGURE.finditer(text)}
            if GROWTH.search(text) and name != "harness.py":
                found.add("a growth read by hand")
            if found - READERS.get(name, set()):
                stray.append((name, sorted(found - READERS.get(name, set()))))
        self.assertEqual(stray, [], "read the server's memory through harness.assert_held")


if __name__ == "__main__":
    unittest.main()
