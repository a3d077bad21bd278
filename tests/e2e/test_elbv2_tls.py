"""ELBv2 HTTPS listeners on QUORAVIN_TLS_LISTEN, with certificates from the test program
serve_with_acm_standin, which stands in for the certificate manager with a directory of
certificates and records in its in_use.json which resources use each: attach on creation,
replacement and detach on deletion of listeners and balancers, refused certificates that leave
no listener behind, many threads creating and deleting listeners beside readers, and a server
without a TLS listener that refuses every HTTPS listener."""
import datetime
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

from elbv2_calls import (DEFAULT_NETWORK, NOT_FOUND, Elbv2Calls, elbv2_cli, in_use,
                         default_network, snapshot)
from harness import ACCOUNT_ID, BUILD_DIR, REGIONS, Server, error_of, start_on_free_port

STANDIN = os.path.join(BUILD_DIR, "drivers", "serve_with_acm_standin")
DOMAIN = f"*.{REGIONS[0]}.elb.localhost"
NO_CERTIFICATE = ("ResourceNotFoundException", "Certificate does not exist in this region", 400)
NO_TLS = "HTTPS port must equal the configured local TLS listener port"


def certificate_arn(certificate_id, region=REGIONS[0], account=ACCOUNT_ID):
    return f"arn:aws:acm:{region}:{account}:certificate/{certificate_id}"


def issue(directory, domain=DOMAIN):
    """A self-signed certificate for `domain` as {id}.pem and {id}.key in `directory`; its ARN."""
    certificate_id = str(uuid.uuid4())
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", f"{certificate_id}.key",
                    "-out", f"{certificate_id}.pem", "-days", "2", "-subj", f"/CN={domain}",
                    "-addext", f"subjectAltName=DNS:{domain}"],
                   cwd=directory, check=True, capture_output=True, timeout=60)
    return certificate_arn(certificate_id)


class StandinServer(unittest.TestCase):
    """One serve_with_acm_standin for the class, its TLS listener on a free port; the stand-in's
    directory `cls.directory` holds two certificates, `cls.first` and `cls.second`."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.directory = tempfile.mkdtemp(prefix="quoravin-acm-")
        try:
            cls.first, cls.second = issue(cls.directory), issue(cls.directory)
            make = lambda port: Server(
                env={**DEFAULT_NETWORK, "QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}",
                     "ACM_STANDIN_DIR": cls.directory}, executable=STANDIN)
            cls.server = start_on_free_port(make)
        except BaseException:
            shutil.rmtree(cls.directory, ignore_errors=True)
            raise
        cls.tls_port = cls.server.announced_port("HTTPS")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.directory, ignore_errors=True)
        super().tearDownClass()


class Elbv2TlsTest(Elbv2Calls, StandinServer):

    def https(self, balancer, group, certificate, elb=None, port=None):
        elb = elb or self.elb()
        return elb.create_listener(
            LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTPS",
            Port=port or self.tls_port, Certificates=[{"CertificateArn": certificate}],
            DefaultActions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}],
        )["Listeners"][0]

    def test_https_listeners_attach_replace_and_detach_their_certificates(self):
        elb = self.elb()
        balancer, group = self.balancer("secure"), self.group("secure-api")
        lb = balancer["LoadBalancerArn"]
        made = self.cli("create-listener", "--load-balancer-arn", lb, "--protocol", "HTTPS",
                        "--port", str(self.tls_port), "--certificates",
                        f"CertificateArn={self.first}", "--default-actions",
                        f"Type=forward,TargetGroupArn={group['TargetGroupArn']}")["Listeners"][0]
        listener = made["ListenerArn"]
        self.assertEqual((made["Protocol"], made["Port"], made["Certificates"]),
                         ("HTTPS", self.tls_port, [{"CertificateArn": self.first,
                                                    "IsDefault": True}]))
        self.assertEqual(in_use(self.directory), {self.first: [listener]})
        plain = self.listener(balancer, group)
        self.assertEqual(plain["Protocol"], "HTTP")
        self.assertEqual(error_of(lambda: self.https(balancer, group, self.second)),
                         ("DuplicateListener", NOT_FOUND, 400))
        self.assertEqual(in_use(self.directory), {self.first: [listener]})

        # Replacing the certificate moves the use; an unknown one changes nothing.
        replaced = elb.modify_listener(ListenerArn=listener, Certificates=[
            {"CertificateArn": self.second}])["Listeners"][0]
        self.assertEqual(replaced["Certificates"][0]["CertificateArn"], self.second)
        self.assertEqual(in_use(self.directory), {self.second: [listener]})
        unknown = certificate_arn(uuid.uuid4())
        self.assertEqual(error_of(lambda: elb.modify_listener(ListenerArn=listener, Certificates=[
            {"CertificateArn": unknown}])), NO_CERTIFICATE)
        self.assertEqual(elb.describe_listeners(ListenerArns=[listener])["Listeners"][0][
            "Certificates"][0]["CertificateArn"], self.second)
        self.assertEqual(in_use(self.directory), {self.second: [listener]})

        # A deleted listener lets go of its certificate, and so do a deleted balancer's.
        other = self.balancer("secure-2")
        second = self.https(other, group, self.first)["ListenerArn"]
        self.assertEqual(in_use(self.directory), {self.first: [second], self.second: [listener]})
        elb.delete_listener(ListenerArn=second)
        self.assertEqual(in_use(self.directory), {self.second: [listener]})
        elb.delete_load_balancer(LoadBalancerArn=lb)
        self.assertEqual(in_use(self.directory), {})
        self.assertEqual(error_of(lambda: elb.describe_listeners(ListenerArns=[plain[
            "ListenerArn"]])), ("ListenerNotFound", NOT_FOUND, 400))
        self.assertEqual(elb.describe_target_groups(TargetGroupArns=[group["TargetGroupArn"]])[
            "TargetGroups"][0]["TargetGroupName"], "secure-api")

    def test_a_refused_certificate_or_port_leaves_no_listener(self):
        elb = self.elb()
        balancer, group = self.balancer("refused"), self.group("refused-api")
        # A listener holds the certificate meanwhile; the other tests find it gone.
        holder = self.balancer("holder")
        self.addCleanup(elb.delete_load_balancer, LoadBalancerArn=holder["LoadBalancerArn"])
        self.https(holder, group, self.first)
        certificate_id = self.first.rsplit("/", 1)[1]
        cases = [
            ("unknown certificate", certificate_arn(uuid.uuid4()), self.tls_port, NO_CERTIFICATE),
            ("certificate of another region", certificate_arn(certificate_id, REGIONS[1]),
             self.tls_port, NO_CERTIFICATE),
            ("certificate of another account", certificate_arn(certificate_id,
                                                               account="111111111111"),
             self.tls_port, NO_CERTIFICATE),
            ("a path for an identifier", certificate_arn(f"x/../{certificate_id}"),
             self.tls_port, NO_CERTIFICATE),
            ("the HTTP port", self.first, self.server.port, ("ValidationError", NO_TLS, 400)),
            ("another port", self.first, 443, ("ValidationError", NO_TLS, 400)),
        ]
        for label, certificate, port, refusal in cases:
            with self.subTest(label):
                before, uses = snapshot(elb), in_use(self.directory)
                self.assertEqual(error_of(lambda: self.https(balancer, group, certificate,
                                                             port=port)), refusal)
                self.assertEqual(elb.describe_listeners(
                    LoadBalancerArn=balancer["LoadBalancerArn"])["Listeners"], [])
                self.assertEqual((snapshot(elb), in_use(self.directory)), (before, uses))

    def test_a_failed_detach_changes_nothing(self):
        elb = self.elb()
        balancer, group = self.balancer("withdrawn"), self.group("withdrawn-api")
        self.addCleanup(elb.delete_load_balancer, LoadBalancerArn=balancer["LoadBalancerArn"])
        withdrawn = issue(self.directory)
        listener = self.https(balancer, group, withdrawn)["ListenerArn"]
        # The certificate's files go away: every detach of it fails.
        files = [os.path.join(self.directory, withdrawn.rsplit("/", 1)[1] + suffix)
                 for suffix in (".pem", ".key")]
        for path in files:
            os.rename(path, path + ".aside")
        uses = in_use(self.directory)
        self.assertEqual(uses[withdrawn], [listener])
        for label, call in [
                ("replacing the certificate", lambda: elb.modify_listener(
                    ListenerArn=listener, Certificates=[{"CertificateArn": self.second}])),
                ("deleting the listener", lambda: elb.delete_listener(ListenerArn=listener)),
                ("deleting the balancer", lambda: elb.delete_load_balancer(
                    LoadBalancerArn=balancer["LoadBalancerArn"]))]:
            with self.subTest(label):
                before = snapshot(elb)
                self.assertEqual(error_of(call), NO_CERTIFICATE)
                self.assertEqual((snapshot(elb), in_use(self.directory)), (before, uses))
        for path in files:
            os.rename(path + ".aside", path)
        elb.delete_listener(ListenerArn=listener)
        self.assertNotIn(withdrawn, in_use(self.directory))

    def test_sixteen_threads_create_and_delete_https_listeners_beside_readers(self):
        balancers = [self.balancer(f"churn-{n}") for n in range(16)]
        group = self.group("churn-api")
        kept, made, errors, done = {}, set(), [], threading.Event()
        lock = threading.Lock()
        reads = [0]

        def churn(number):
            try:
                elb = self.elb()
                certificate = self.first if number % 4 < 2 else self.second
                for turn in range(5):
                    arn = self.https(balancers[number], group, certificate, elb=elb)[
                        "ListenerArn"]
                    with lock:
                        made.add(arn)
                    if turn == 4 and number % 2 == 0:
                        with lock:
                            kept[arn] = certificate
                    else:
                        elb.delete_listener(ListenerArn=arn)
            except Exception as error:  # reported by the main thread
                with lock:
                    errors.append(f"writer {number}: {error!r}")

        def read(number):
            try:
                elb = self.elb()
                while not done.is_set():
                    balancer = balancers[(number + reads[0]) % 16]["LoadBalancerArn"]
                    for listener in elb.describe_listeners(LoadBalancerArn=balancer)[
                            "Listeners"]:
                        try:
                            elb.describe_rules(ListenerArn=listener["ListenerArn"])
                        except elb.exceptions.ListenerNotFoundException:
                            pass  # deleted between the two reads
                    elb.describe_load_balancers()
                    elb.describe_target_groups(LoadBalancerArn=balancer)
                    with lock:
                        reads[0] += 1
            except Exception as error:  # reported by the main thread
                with lock:
                    errors.append(f"reader {number}: {error!r}")

        writers = [threading.Thread(target=churn, args=(n,), daemon=True) for n in range(16)]
        readers = [threading.Thread(target=read, args=(n,), daemon=True) for n in range(4)]
        for thread in writers + readers:
            thread.start()
        deadline = time.monotonic() + 240
        for thread in writers:
            thread.join(timeout=max(0.0, deadline - time.monotonic()))
        done.set()
        for thread in readers:
            thread.join(timeout=max(0.0, deadline + 30 - time.monotonic()))
        stuck = [t for t in writers + readers if t.is_alive()]
        self.assertEqual(stuck, [], "threads still waiting at the deadline: a deadlock")
        self.assertEqual(errors, [])
        self.assertGreater(reads[0], 0)

        elb = self.elb()
        listed = {l["ListenerArn"]: l["Certificates"][0]["CertificateArn"]
                  for b in balancers
                  for l in elb.describe_listeners(LoadBalancerArn=b["LoadBalancerArn"])[
                      "Listeners"]}
        self.assertEqual(listed, kept)
        self.assertEqual(len(kept), 8)
        # Of all listeners made, in_use.json names exactly those that remain, each with its
        # certificate (listeners of the other tests of this class may hold certificates too).
        self.assertEqual(len(made), 16 * 5)
        named = {certificate: sorted(set(uses) & made)
                 for certificate, uses in in_use(self.directory).items()}
        self.assertEqual({c: uses for c, uses in named.items() if uses},
                         {c: sorted(a for a, held in kept.items() if held == c)
                          for c in set(kept.values())})
        for b in balancers:
            elb.delete_load_balancer(LoadBalancerArn=b["LoadBalancerArn"])
        self.assertFalse(made & {arn for uses in in_use(self.directory).values() for arn in uses})


class StandinMaterialTest(unittest.TestCase):
    """What the stand-in hands a TLS handshake: the leaf, the chain after it, the key, the
    validity and the DNS names among the subject alternative names."""

    def material(self, directory, arn, region=REGIONS[0]):
        return subprocess.run([STANDIN, "material", region, arn], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, ACM_STANDIN_DIR=directory,
                                                   QUORAVIN_ACCOUNT=ACCOUNT_ID))

    def test_the_leaf_chain_key_validity_and_dns_names(self):
        directory = tempfile.mkdtemp(prefix="quoravin-acm-")
        self.addCleanup(shutil.rmtree, directory, True)
        run = lambda *arguments: subprocess.run(["openssl", *arguments], cwd=directory,
                                                check=True, capture_output=True, timeout=60)
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=test CA")
        certificate_id = str(uuid.uuid4())
        with open(os.path.join(directory, "san.cnf"), "w") as out:
            out.write(f"subjectAltName=DNS:{DOMAIN},IP:127.0.0.1,DNS:api.test\n")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            f"{certificate_id}.key", "-out", "leaf.csr", "-subj", "/CN=leaf")
        run("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "san.cnf")
        read = lambda name: pathlib.Path(directory, name).read_text()
        with open(os.path.join(directory, f"{certificate_id}.pem"), "w") as out:
            out.write(read("leaf.pem") + read("ca.pem"))

        done = self.material(directory, certificate_arn(certificate_id))
        self.assertEqual(done.returncode, 0, done.stderr)
        material = json.loads(done.stdout)
        self.assertEqual((material["certificate"].strip(), material["chain"].strip(),
                          material["key"], material["domains"]),
                         (read("leaf.pem").strip(), read("ca.pem").strip(),
                          read(f"{certificate_id}.key"), [DOMAIN, "api.test"]))
        begins, ends = (datetime.datetime.fromisoformat(material[t].replace("Z", "+00:00"))
                        for t in ("not_before", "not_after"))
        self.assertEqual(ends - begins, datetime.timedelta(days=2))
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertLess(abs(begins - now), datetime.timedelta(minutes=10))

        for label, arn in [("unknown", certificate_arn(uuid.uuid4())),
                           ("another region", certificate_arn(certificate_id, REGIONS[1])),
                           ("a path", certificate_arn(f"../{os.path.basename(directory)}/"
                                                      f"{certificate_id}"))]:
            with self.subTest(label):
                done = self.material(directory, arn)
                self.assertEqual((done.returncode, done.stderr.strip()),
                                 (1, ": ".join(NO_CERTIFICATE[:2])))
        # Read from the region the ARN names, the certificate is issued there too.
        self.assertEqual(self.material(directory, certificate_arn(certificate_id, REGIONS[1]),
                                       region=REGIONS[1]).returncode, 0)


class Elbv2WithoutTlsTest(unittest.TestCase):
    """The stand-in's server without QUORAVIN_TLS_LISTEN: no port takes HTTPS."""

    def test_every_https_listener_is_refused(self):
        directory = tempfile.mkdtemp(prefix="quoravin-acm-")
        self.addCleanup(shutil.rmtree, directory, True)
        certificate = issue(directory)
        with Server(env={**DEFAULT_NETWORK, "ACM_STANDIN_DIR": directory},
                    executable=STANDIN) as server:
            self.assertNotIn("HTTPS listening", server.output())
            elb = server.client("elbv2")
            vpc, subnets = default_network(server.client("ec2"))
            lb = elb.create_load_balancer(Name="plain", Subnets=subnets[:2])["LoadBalancers"][0][
                "LoadBalancerArn"]
            tg = elb.create_target_group(Name="plain-api", Protocol="HTTP", Port=8081, VpcId=vpc,
                                         TargetType="ip")["TargetGroups"][0]["TargetGroupArn"]
            for port in (server.port, 443, 8443):
                with self.subTest(port=port):
                    self.assertEqual(error_of(lambda: elb.create_listener(
                        LoadBalancerArn=lb, Protocol="HTTPS", Port=port,
                        Certificates=[{"CertificateArn": certificate}],
                        DefaultActions=[{"Type": "forward", "TargetGroupArn": tg}])),
                                     ("ValidationError", NO_TLS, 400))
            self.assertEqual(elb.describe_listeners(LoadBalancerArn=lb)["Listeners"], [])
            self.assertFalse(os.path.exists(os.path.join(directory, "in_use.json")))


if __name__ == "__main__":
    unittest.main()
