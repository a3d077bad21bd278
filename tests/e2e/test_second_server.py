"""The README's recipe for a second server beside the first: its copy of the shipped
configuration, made by the README's own commands, moves every listener the shipped one opens and
the data directory, so that the two servers run side by side; the recipe names the settings of
the listeners the shipped configuration leaves off."""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from harness import SOURCE_DIR, Server, quiet_port, read_line
from test_registry_image import request

README = os.path.join(SOURCE_DIR, "README.md")


def recipe():
    """(the paragraph before the Configuration section's first example, the example's lines)."""
    with open(README) as f:
        section = f.read().split("\n## Configuration\n", 1)[1].split("\n## ", 1)[0]
    paragraph, rest = section.split("\n\n    ", 1)
    example = ("    " + rest).split("\n\n", 1)[0]
    return paragraph, [line[4:] for line in example.split("\n")]


def second_copy(lines):
    """The configuration the recipe's commands make from the shipped one, in a fresh directory,
    and the file name its last line runs scripts/run on."""
    run = re.fullmatch(r"QUORAVIN_CONFIG=\$PWD/(\S+) scripts/run", lines[-1])
    if run is None:
        raise AssertionError(f"the recipe does not end in running its copy: {lines[-1]!r}")
    folder = tempfile.mkdtemp(prefix="quoravin-recipe-")
    try:
        os.mkdir(os.path.join(folder, "config"))
        shutil.copy(os.path.join(SOURCE_DIR, "config", "quoravin.json"),
                    os.path.join(folder, "config"))
        made = subprocess.run(["bash", "-euc", "\n".join(lines[:-1])], cwd=folder,
                              capture_output=True, text=True, timeout=30)
        if made.returncode != 0:
            raise AssertionError(f"the recipe's commands failed: {made.stderr}")
        with open(os.path.join(folder, run.group(1))) as f:
            return json.load(f)
    finally:
        shutil.rmtree(folder, True)


def ports(settings):
    """{setting: port} of the listeners a configuration opens."""
    found = {"listen": int(settings["listen"].rsplit(":", 1)[1]),
             "ecr.registry_port": settings["ecr"]["registry_port"]}
    if "dns" in settings:
        found["dns.listen"] = int(settings["dns"]["listen"].rsplit(":", 1)[1])
    return found


class SecondServerTest(unittest.TestCase):
    def test_the_recipe_moves_every_port_and_the_data(self):
        paragraph, lines = recipe()
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as f:
            shipped = json.load(f)
        copy = second_copy(lines)
        self.assertNotEqual(os.path.normpath(copy["data_dir"]),
                            os.path.normpath(shipped["data_dir"]))
        # The listeners that are off as shipped: the recipe names the setting of each.
        for setting in ("QUORAVIN_TLS_LISTEN", "QUORAVIN_SMTP_LISTEN", "`dns.listen`",
                        "`listen`", "`ecr.registry_port`"):
            with self.subTest(setting=setting):
                self.assertIn(setting, " ".join(paragraph.split()))
        # Both servers on quiet ports in place of the ones the two files name, one for one: a
        # port the recipe leaves as shipped is the same port for both.
        first, second = ports(shipped), ports(copy)
        self.assertEqual(first.keys(), second.keys())
        moved = {port: quiet_port() for port in {*first.values(), *second.values()}}
        servers = []
        for settings, listeners in ((shipped, first), (copy, second)):
            registry = moved[listeners["ecr.registry_port"]]
            server = Server(config={"listen": f"127.0.0.1:{moved[listeners['listen']]}",
                                    "ecr": dict(settings["ecr"], registry_port=registry)})
            self.addCleanup(server.close)
            servers.append((server.start(), registry))
        for server, registry in servers:
            with self.subTest(port=server.port):
                self.assertIn("Account", server.client("sts").get_caller_identity())
                # Each registry port is its own server's front: no credentials, 401.
                self.assertEqual(request(registry, "GET", "/v2/")[0], 401)

    def test_two_servers_with_every_listener_on(self):
        """Each server with HTTPS, SMTP and DNS on ports of its own beside HTTP and the registry:
        the two start side by side and each listener answers for its own server."""
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as f:
            shipped_ecr = json.load(f)["ecr"]
        servers = []
        for _ in range(2):
            # Another test's server may take one of the five ports between their choice and
            # this server's bind: that start is tried again on five others.
            for attempt in range(5):
                registry = quiet_port()
                server = Server(
                    config={"listen": f"127.0.0.1:{quiet_port()}",
                            "ecr": dict(shipped_ecr, registry_port=registry),
                            "dns": {"listen": f"127.0.0.1:{quiet_port()}", "address": "127.0.0.1"}},
                    env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{quiet_port()}",
                         "QUORAVIN_SMTP_LISTEN": f"127.0.0.1:{quiet_port()}"})
                self.addCleanup(server.close)
                try:
                    servers.append((server.start(), registry))
                    break
                except AssertionError as failure:
                    if attempt == 4 or "Address already in use" not in str(failure):
                        raise
        listeners = [{name: server.announced_port(name) for name in ("HTTPS", "SMTP", "DNS")}
                     for server, _ in servers]
        self.assertEqual(len({port for ports in listeners for port in ports.values()}), 6)
        unverified = ssl.create_default_context()
        unverified.check_hostname = False
        unverified.verify_mode = ssl.CERT_NONE
        for (server, registry), ports in zip(servers, listeners):
            with self.subTest(port=server.port):
                self.assertIn("Account", server.client("sts").get_caller_identity())
                self.assertEqual(request(registry, "GET", "/v2/")[0], 401)
                # No certificate of its ACM names "localhost": the listener speaks TLS and
                # refuses the handshake with an alert.
                with socket.create_connection(("127.0.0.1", ports["HTTPS"]), timeout=10) as raw:
                    with self.assertRaisesRegex(ssl.SSLError, "HANDSHAKE_FAILURE"):
                        unverified.wrap_socket(raw, server_hostname="localhost")
                with socket.create_connection(("127.0.0.1", ports["SMTP"]), timeout=10) as smtp:
                    self.assertEqual(read_line(smtp), b"220 quoravin capture SMTP\r\n")
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as dns:
                    dns.settimeout(10)
                    # A header without a question: FORMERR, from this server's DNS.
                    dns.sendto(b"\x12\x34" + b"\x00" * 10, ("127.0.0.1", ports["DNS"]))
                    self.assertEqual(dns.recvfrom(4096)[0], b"\x12\x34\x84\x01" + b"\x00" * 8)


if __name__ == "__main__":
    unittest.main()
