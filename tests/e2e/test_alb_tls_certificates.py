"""The HTTPS listener's certificates: for a TLS server name that names a load balancer with an
HTTPS listener, the handshake is given that listener's certificate, its material read from the
certificate store (serve_with_acm_standin's directory) at each handshake; a name that no such
balancer has gets none, and the handshake fails."""
import os
import socket
import ssl
import unittest

from elbv2_calls import Elbv2Calls
from test_elbv2_tls import StandinServer


class PresentedCertificates(Elbv2Calls, StandinServer):

    def verified_by(self, name, certificate_arn):
        """Whether a handshake for `name` completes and presents the certificate of
        `certificate_arn` (a self-signed one, so its own file verifies it)."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(
            cafile=os.path.join(self.directory, certificate_arn.rsplit("/", 1)[1] + ".pem"))
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as raw:
            try:
                with context.wrap_socket(raw, server_hostname=name):
                    return True
            except (ssl.SSLError, OSError):
                return False

    def https(self, balancer, group, certificate):
        return self.elb().create_listener(
            LoadBalancerArn=balancer["LoadBalancerArn"], Protocol="HTTPS", Port=self.tls_port,
            Certificates=[{"CertificateArn": certificate}],
            DefaultActions=[{"Type": "forward", "TargetGroupArn": group["TargetGroupArn"]}],
        )["Listeners"][0]

    def test_a_balancer_name_is_given_its_https_listeners_certificate_until_it_is_deleted(self):
        elb = self.elb()
        group = self.group("presented")
        secure, plain = self.balancer("presented"), self.balancer("plain-only")
        self.listener(plain, group)
        listener = self.https(secure, group, self.first)["ListenerArn"]
        name = secure["DNSName"]

        self.assertTrue(self.verified_by(name, self.first))
        self.assertFalse(self.verified_by(name, self.second))
        # A balancer without an HTTPS listener and a name no balancer has get nothing.
        self.assertFalse(self.verified_by(plain["DNSName"], self.first))
        self.assertFalse(self.verified_by("nothing-0.us-east-1.elb.localhost", self.first))

        # The next handshake after a replacement is given the new certificate.
        elb.modify_listener(ListenerArn=listener, Certificates=[{"CertificateArn": self.second}])
        self.assertTrue(self.verified_by(name, self.second))
        self.assertFalse(self.verified_by(name, self.first))

        elb.delete_listener(ListenerArn=listener)
        self.assertFalse(self.verified_by(name, self.second))


if __name__ == "__main__":
    unittest.main()
