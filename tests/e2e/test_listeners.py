"""The DNS and SMTP listeners of the serving loop: their limits, their refusals at start, and
the stop with both open. Every SMTP session is greeted by the mail capture."""

import json
import os
import socket
import subprocess
import time
import unittest

from harness import (REGISTRY_SETTING, SOURCE_DIR, Server, held_settings, read_line,
                     read_to_close)

HEALTH = b'{"status":"ok"}'
GREETING = b"220 quoravin capture SMTP\r\n"


class DnsAndSmtp(unittest.TestCase):
    def setUp(self):
        # Both on ports the system chooses; the server announces where they are bound.
        self.server = Server(config={"dns": {"listen": "127.0.0.1:0", "address": "127.0.0.1"}},
                             env={"QUORAVIN_SMTP_LISTEN": "127.0.0.1:0"})
        self.addCleanup(self.server.close)
        self.server.start()
        self.smtp_port = self.server.announced_port("SMTP")
        self.dns_port = self.server.announced_port("DNS")

    def smtp(self):
        sock = socket.create_connection(("127.0.0.1", self.smtp_port), timeout=10)
        self.addCleanup(sock.close)
        return sock

    def test_thirty_two_sessions_at_once_the_next_is_turned_away(self):
        sessions = [self.smtp() for _ in range(32)]
        for sock in sessions:
            self.assertEqual(read_line(sock), GREETING)
        self.assertEqual(read_to_close(self.smtp()), b"421 Too many SMTP sessions\r\n")

        sessions[0].sendall(b"QUIT\r\n")
        self.assertTrue(read_line(sessions[0]).startswith(b"221 "))
        # The ended session gives its slot back once its thread has left: until then a new
        # client may still be turned away.
        deadline = time.monotonic() + 60
        while True:
            greeting = read_line(self.smtp())
            if greeting == GREETING or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.assertEqual(greeting, GREETING)

        # Open sessions do not hold up the stop (stop() fails when the server outlasts it).
        self.assertEqual(self.server.stop(), 0, self.server.output())

    def test_queries_without_a_question_are_refused_and_serving_goes_on(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(10)
            # A header without a question: FORMERR. Cut to 4096 bytes of "x": opcode 15, NOTIMP.
            # Both are the 12-byte header alone, with QR and AA set and the opcode echoed.
            cases = [(b"\x12\x34" + b"\x00" * 10, b"\x12\x34\x84\x01" + b"\x00" * 8),
                     (b"x" * 5000, b"xx\xfc\x04" + b"\x00" * 8)]
            for query, expected in cases:
                client.sendto(query, ("127.0.0.1", self.dns_port))
                self.assertEqual(client.recvfrom(4096)[0], expected)
        self.assertEqual(self.server.request("GET", "/_quoravin/health")[::2], (200, HEALTH))
        self.assertIsNone(self.server.process.poll())


class ListenerStartRefusals(unittest.TestCase):
    def run_server(self, config=None, env=None):
        server = Server(config=config, env=env)
        self.addCleanup(server.close)
        return subprocess.run([server.executable], env=server.env, cwd=server.root,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=60)

    def test_ports_in_use_are_refused_with_their_cause(self):
        """Each refusal names the setting whose address is held, in the form the harness reads
        to move a restarted server's registry to another port."""
        with open(os.path.join(SOURCE_DIR, "config", "quoravin.json")) as shipped:
            shipped_ecr = json.load(shipped)["ecr"]
        with socket.socket() as tcp, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            tcp.bind(("127.0.0.1", 0))
            tcp.listen()
            udp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            smtp = "127.0.0.1:%d" % port
            dns = "127.0.0.1:%d" % udp.getsockname()[1]
            cases = [
                ({}, {"QUORAVIN_SMTP_LISTEN": smtp}, "QUORAVIN_SMTP_LISTEN",
                 f"QUORAVIN_SMTP_LISTEN: cannot bind {smtp}: Address already in use"),
                ({"dns": {"listen": dns, "address": "127.0.0.1"}}, {}, "dns.listen",
                 f"dns.listen: cannot bind {dns}: Address already in use"),
                ({"ecr": dict(shipped_ecr, registry_port=port)}, {}, REGISTRY_SETTING,
                 f"{REGISTRY_SETTING}: cannot bind {smtp}: Address already in use"),
            ]
            for config, env, setting, error in cases:
                with self.subTest(error=error):
                    done = self.run_server(config, env)
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertEqual(done.stderr, f"quoravin: {error}\n")
                    self.assertEqual(held_settings(done.stderr), [setting])

    def test_a_restart_moves_a_registry_whose_port_was_taken(self):
        """Another process took the registry's port while the server was down: the restart
        moves the registry to another port and keeps the address its clients know."""
        server = Server()
        self.addCleanup(server.close)
        server.start()
        endpoint, registry = server.endpoint, server.registry_port
        self.assertEqual(server.stop(), 0, server.output())
        with socket.socket() as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", registry))
            holder.listen()
            server.start()
        self.assertEqual(server.endpoint, endpoint)
        self.assertNotEqual(server.registry_port, registry)
        self.assertEqual(held_settings(server.output()), [REGISTRY_SETTING])
        self.assertEqual(server.request("GET", "/_quoravin/health")[::2], (200, HEALTH))

    def test_an_empty_smtp_address_leaves_smtp_off(self):
        server = Server(env={"QUORAVIN_SMTP_LISTEN": ""})
        self.addCleanup(server.close)
        server.start()
        self.assertEqual(server.stop(), 0, server.output())


if __name__ == "__main__":
    unittest.main()
