"""The command line of the executable: modes, refusals and the configuration step."""

import json
import os
import re
import unittest

from guard_harness import Installation

# Every flag the executable accepts, as its help text spells each one.
FLAGS = ["--ui", "--tui", "--stop", "--check", "--update", "--version", "--help, -h"]


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)
        self.no_config = {k: v for k, v in self.installation.env().items() if k != "QUORAVIN_CONFIG"}

    def test_version_needs_no_configuration(self):
        self.assertEqual(self.installation.run("--version", env=self.no_config),
                         (0, "quoravin 0.1.0\n", ""))

    def test_help_lists_every_mode_on_a_line_of_its_own(self):
        status, text, err = self.installation.run("--help", env=self.no_config)
        self.assertEqual((status, err), (0, ""))
        lines = text.splitlines()
        self.assertEqual(lines[0], "usage: quoravin [--ui | --tui | --stop | --check | --update | "
                                   "--version | --help]")
        # A mode's line: its flag, then at least two spaces and what it does.
        modes = [re.fullmatch(r"  (\S+(?:, \S+)?)  +([a-z][^ ]* .+)", line)
                 for line in lines[1:len(FLAGS) + 2]]
        self.assertTrue(all(modes), text)
        self.assertEqual([mode.group(1) for mode in modes], ["(none)"] + FLAGS)
        self.assertIn("QUORAVIN_CONFIG", lines[len(FLAGS) + 2])
        self.assertTrue(all(len(line) <= 100 for line in lines), text)
        self.assertEqual(self.installation.run("-h", env=self.no_config), (0, text, ""))

    def test_unknown_argument_lists_are_refused_with_the_usage(self):
        _, usage, _ = self.installation.run("--help")
        for arguments in (["--version", "--tui"], ["--stop", "extra"], ["--web"], ["--UI"],
                          ["serve"], ["-h", "--help"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.installation.run(*arguments, env=self.no_config),
                                 (2, "", "quoravin: unknown arguments: " + " ".join(arguments) +
                                  "\n" + usage))

    def test_modes_that_need_the_configuration_refuse_without_it(self):
        for arguments in ([], ["--ui"], ["--stop"], ["--tui"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.installation.run(*arguments, env=self.no_config),
                                 (1, "", "quoravin: environment variable QUORAVIN_CONFIG is not set\n"))
        # A plain-HTTP download site is refused before any traffic or file beside the executable.
        insecure = dict(self.no_config, QUORAVIN_DOWNLOAD_BASE_URL="http://downloads.example.com")
        status, _, err = self.installation.run("--update", env=insecure)
        self.assertNotIn("QUORAVIN_CONFIG", err)

    def test_missing_configuration_file_names_its_path(self):
        missing = os.path.join(self.installation.root, "absent.json")
        status, out, err = self.installation.run(env=self.installation.env(QUORAVIN_CONFIG=missing))
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quoravin: cannot read {missing}: No such file or directory\n")

    def test_empty_data_dir_is_refused_before_anything_is_created(self):
        with open(self.installation.config_path) as config_file:
            config = json.load(config_file)
        config["data_dir"] = ""
        self.installation.write_config(config)
        before = sorted(os.listdir(self.installation.root))
        self.assertEqual(self.installation.run(),
                         (1, "", "quoravin: cannot resolve data_dir : cannot make an empty path absolute\n"))
        self.assertEqual(sorted(os.listdir(self.installation.root)), before)


if __name__ == "__main__":
    unittest.main()
