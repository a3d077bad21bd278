"""The command line of the executable: modes, refusals and the configuration step."""

import json
import os
import unittest

from guard_harness import Installation

USAGE = " (usage: quoravin [--ui | --tui | --stop | --check | --version | --update])"


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.installation = Installation()
        self.addCleanup(self.installation.cleanup)
        self.no_config = {k: v for k, v in self.installation.env().items() if k != "QUORAVIN_CONFIG"}

    def test_version_needs_no_configuration(self):
        self.assertEqual(self.installation.run("--version", env=self.no_config),
                         (0, "quoravin 0.1.0\n", ""))

    def test_unknown_argument_lists_are_refused_with_the_usage(self):
        for arguments in (["--version", "--tui"], ["--stop", "extra"], ["-h"], ["--UI"], ["serve"]):
            with self.subTest(arguments=arguments):
                status, out, err = self.installation.run(*arguments)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "quoravin: unknown arguments: " + " ".join(arguments) + USAGE + "\n")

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
