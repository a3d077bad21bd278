"""EC2 in the terminal console (tmux), attached to a running server on the stand-in lxc with the
default network, as a user drives it: a launch from the looked-up image and subnet, tag edits,
the console output and the recorded events of the instance, a stop that the list follows by
itself, and a termination confirmed by the typed instance ID."""

import os
import time
import unittest

import harness
from ec2_cli import ec2_cli
from test_ec2_instances import IMAGE, ec2_settings
from test_tui_console import attached_console, settled
from tmux_driver import DEADLINE

APPLIED = "Applied; refreshing authoritative state"
# How long the list keeps refreshing by itself after a change (the fast-refresh minute).
FAST_REFRESH = 60


class ConsoleEc2Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = harness.Server(config={"ec2": ec2_settings(2000)})
        cls.server.env.pop("NO_DEFAULTS", None)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def ec2(self, *arguments):
        return ec2_cli(self.server.endpoint, self.server.access_key, self.server.secret_key,
                       *arguments, region="us-east-1")

    def instances(self):
        reservations = self.ec2("describe-instances")["Reservations"]
        return [i for r in reservations for i in r["Instances"]]

    def tags(self, instance_id):
        found = self.ec2("describe-tags", "--filters",
                         f"Name=resource-id,Values={instance_id}")["Tags"]
        return {t["Key"]: t["Value"] for t in found}

    def console(self):
        term = attached_console(self, self.server)
        term.keys("Tab", "Down", "Down", "Enter")
        # The service list names EC2 from the start: wait for its listing, which refuses
        # a key that makes a request while it loads.
        settled(term, "EC2")
        return term

    def select(self, term, name):
        """Filters the rows by `name`, leaves the filter and selects the first match."""
        term.type("/")
        term.type(name)
        term.keys("Enter", "Up")

    def menu(self, term, label, downs, *shown):
        """Chooses the action `label`, `downs` rows down the actions menu, until the screen
        shows `shown`."""
        def choose():
            term.keys("a")
            term.wait_for(label)
            term.keys(*(["Down"] * downs), "Enter")
        return self.until_shown(term, choose, *shown)

    def scroll_to(self, term, text, limit=200):
        """Scrolls the document down line by line until the screen shows `text`."""
        for _ in range(limit):
            screen = term.screen()
            if text in screen:
                return screen
            term.keys("Down")
            term.wait_until(lambda: term.screen() != screen, "a scroll by one line")
        raise AssertionError(f"{text!r} never came into view:\n{term.screen()}")

    def until_shown(self, term, act, *texts):
        """Runs `act` (keys that make a request) until the screen shows `texts`. The console
        refuses such keys while a request is on its way (the header says "Working"), its own
        refresh after an applied change and its polls of the list included: `act` runs again
        once the console has stayed idle a second without showing them."""
        end = time.monotonic() + DEADLINE
        while True:
            term.wait_until(lambda: "Working" not in term.screen(), "an idle console")
            act()
            idle_since = None
            while True:
                screen = term.screen()
                if all(text in screen for text in texts):
                    return screen
                if time.monotonic() > end:
                    raise AssertionError(f"the screen never showed {texts!r}:\n{screen}")
                if "Working" in screen:
                    idle_since = None
                elif idle_since is None:
                    idle_since = time.monotonic()
                elif time.monotonic() - idle_since > 1.0:
                    break
                time.sleep(0.1)

    def edit_tags(self, term, current, text):
        """Replaces the tags text `current` (as the form shows it) by `text` and applies it."""
        self.until_shown(term, lambda: term.keys("e"), "Tags (JSON object)", f"[{current}]",
                         "Edit instance tags.")
        term.keys(*(["BSpace"] * len(current)))
        term.type(text)
        term.keys("Tab", "Tab", "Enter")
        term.keys("Tab", "Enter")
        # A key sent before the change is applied (while its request is on its way) is not the
        # list's.
        term.wait_for(APPLIED)

    def test_an_instance_from_launch_to_termination(self):
        subnets = sorted(s["SubnetId"] for s in self.ec2("describe-subnets")["Subnets"])
        self.assertTrue(subnets, "the default network has subnets")
        term = self.console()
        term.keys("n")
        # The lowest image and subnet are chosen; no security group and no key pair.
        term.wait_for("Image", IMAGE, "Subnet", subnets[0], "Security group", "SSH key pair",
                      "t3.micro")
        term.keys(*(["Tab"] * 7), "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED)
        launched = self.instances()
        self.assertEqual(len(launched), 1)
        instance_id = launched[0]["InstanceId"]
        self.assertEqual((launched[0]["ImageId"], launched[0]["SubnetId"]), (IMAGE, subnets[0]))
        # The list refreshes by itself until the launch has settled.
        term.wait_for(instance_id, "running  t3.micro", deadline=FAST_REFRESH)
        self.select(term, instance_id)

        self.edit_tags(term, "{}", '{"team":"tui","env":"dev"}')
        term.wait_until(lambda: self.tags(instance_id) == {"team": "tui", "env": "dev"},
                        "the new tags")
        self.edit_tags(term, '{"env":"dev","team":"tui"}', '{"env":"prod"}')
        term.wait_until(lambda: self.tags(instance_id) == {"env": "prod"},
                        "the changed and removed tags")

        console_log = os.path.join(self.server.lxd_standin_state, "machines", instance_id,
                                   "console.log")
        with open(console_log, "w") as log:
            log.write("booted from the stand-in\nconsole ready\n")
        self.menu(term, "Console output", 0, "booted from the stand-in", "console ready")
        term.keys("Escape")
        term.wait_for(instance_id, "running  t3.micro")

        self.menu(term, "Instance events", 1, '"dropped": 0', '"events": [',
                  '"step": "MachineLaunch"')
        self.scroll_to(term, f'"instanceId": "{instance_id}"')
        term.keys("Escape")
        term.wait_for(instance_id, "running  t3.micro")

        self.menu(term, "Stop instance", 2, "The instance state will be refreshed after dispatch.")
        term.keys("Tab", "Enter")
        term.keys("Tab", "Enter")
        term.wait_for(APPLIED)
        term.wait_for("stopped  t3.micro", deadline=FAST_REFRESH)
        self.assertEqual(self.instances()[0]["State"]["Name"], "stopped")

        self.until_shown(term, lambda: term.keys("d"),
                         "Termination destroys the backing instance. This cannot be undone.")
        term.keys("Tab", "Enter")
        term.keys("Tab", "Enter")
        term.type(instance_id)
        term.keys("Tab", "Enter")
        term.wait_for("terminated  t3.micro", deadline=FAST_REFRESH)
        self.assertEqual(self.instances()[0]["State"]["Name"], "terminated")
        # A terminated row offers no actions: "a" opens no menu, so the region picker of "g"
        # comes up straight from the list.
        term.keys("a", "g")
        screen = term.wait_for("eu-west-1")
        self.assertNotIn("Console output", screen)
        term.keys("Escape")
        term.keys("q")
        term.wait_for("EXIT=0")

    def test_a_launch_needs_a_subnet_in_the_region(self):
        self.assertEqual(ec2_cli(self.server.endpoint, self.server.access_key,
                                 self.server.secret_key, "describe-subnets",
                                 region="eu-west-1")["Subnets"], [])
        term = self.console()
        term.keys("g")
        term.wait_for("eu-west-1")
        term.keys("Down", "Down", "Enter")
        term.wait_for("Region: eu-west-1")
        settled(term, "EC2")
        term.keys("n")
        screen = term.wait_for("No available Subnet; create the dependency first")
        self.assertNotIn("Instance type", screen)
        term.keys("q")
        term.wait_for("EXIT=0")


if __name__ == "__main__":
    unittest.main()
