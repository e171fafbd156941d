"""vellum update over HTTPS: Debian's nginx, started unprivileged by the test
on high ports of 127.0.0.1 from a configuration it writes, serves a release
repository with certificates of a certificate authority the test makes and
passes to the command with --ca-file. A release is applied over HTTPS (and
an unchanged mirror costs one conditional request); a server whose
certificate does not verify is refused, and the next mirror asked."""
import ctypes
import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

import vellum_e2e
from test_update import Repository, SAMPLE_VERSION

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
OPENSSL = shutil.which("openssl")
SETPRIV = shutil.which("setpriv")
SERIALS = itertools.count(1000)

NGINX_CONFIG = """\
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format requests "$server_port $request $status";
  access_log {work}/access.log requests;
  client_body_temp_path {work}/client_body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  etag on;
{servers}}}
"""
NGINX_SERVER = """\
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {work}/{name}.pem;
    ssl_certificate_key {work}/{name}.key;
    root {root};
  }}
"""


class CertificateAuthority:
    """A throwaway certificate authority in `folder`: ca_NAME.pem, and the
    server certificates it signs."""

    def __init__(self, folder, name):
        self.folder = folder
        self.name = name
        self.certificate = os.path.join(folder, "ca_%s.pem" % name)
        self.key = os.path.join(folder, "ca_%s.key" % name)
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", self.key, "-out", self.certificate, "-days", "2",
                "-subj", "/CN=Vellum test authority %s" % name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def sign_server(self, name, alt_names):
        """NAME.pem and NAME.key: a server certificate for `alt_names`."""
        key = os.path.join(self.folder, name + ".key")
        request = os.path.join(self.folder, name + ".csr")
        extensions = os.path.join(self.folder, name + ".ext")
        with open(extensions, "w") as out:
            out.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % alt_names)
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=%s" % name)
        openssl("x509", "-req", "-in", request, "-CA", self.certificate, "-CAkey", self.key,
                "-set_serial", str(next(SERIALS)), "-days", "2",
                "-extfile", extensions, "-out", os.path.join(self.folder, name + ".pem"))


def end_with_parent():
    """In the child before exec: SIGTERM when the test's process ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


def openssl(*arguments):
    subprocess.run([OPENSSL, *arguments], check=True, capture_output=True, timeout=60)


def free_ports(count):
    """Ports of 127.0.0.1 free just now (nginx may still lose one to another
    program; Nginx.start tries again with others)."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Nginx:
    """nginx serving `root` over HTTPS on one port per certificate name, run
    as an unprivileged user (nobody, when the test runs as root) from a
    configuration in its own folder; stop() ends it, and the test's cleanup
    calls stop() whatever happens."""

    def __init__(self, test, root, names):
        self.test = test
        self.work = tempfile.mkdtemp(prefix="vellum-nginx-")
        test.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        self.root = root
        self.names = names
        self.process = None
        self.ports = {}

    def start(self):
        as_nobody = os.getuid() == 0
        if as_nobody:
            for path in [self.work] + [os.path.join(self.work, n) for n in os.listdir(self.work)]:
                os.chown(path, 65534, 65534)
        for _ in range(5):
            self.ports = dict(zip(self.names, free_ports(len(self.names))))
            servers = "".join(NGINX_SERVER.format(port=port, work=self.work, name=name,
                                                  root=self.root)
                              for name, port in self.ports.items())
            config = os.path.join(self.work, "nginx.conf")
            with open(config, "w") as out:
                out.write(NGINX_CONFIG.format(work=self.work, servers=servers))
            command = [NGINX, "-p", self.work, "-e", os.path.join(self.work, "error.log"),
                       "-c", config, "-g", "daemon off;"]
            if as_nobody:
                command = [SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups",
                           "--pdeathsig=TERM", "--"] + command
            # Ended with the test's process too, should the clean-up not run
            # (setpriv sets it again after changing the user, which clears it).
            self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE,
                                            preexec_fn=end_with_parent)
            self.test.addCleanup(self.stop)
            if self.wait_until_listening():
                with open("/proc/%d/status" % self.process.pid) as status:
                    uids = [line.split()[1:] for line in status if line.startswith("Uid:")][0]
                self.test.assertNotIn("0", uids, "nginx runs as root")
                return
            self.stop()
        self.test.fail("nginx did not start: %s" % self.error_log())

    def wait_until_listening(self):
        """True once every port answers; false when nginx ended (a port was taken)."""
        waited = threading.Event()
        for _ in range(3000):  # up to a minute on a loaded machine
            if self.process.poll() is not None:
                return False
            listening = 0
            for port in self.ports.values():
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=5).close()
                    listening += 1
                except OSError:
                    pass
            if listening == len(self.ports):
                return True
            waited.wait(0.02)
        return False

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(30)
        if self.process.stderr is not None:
            self.process.stderr.close()
        self.process = None

    def error_log(self):
        try:
            with open(os.path.join(self.work, "error.log")) as log:
                return log.read()[-2000:]
        except OSError:
            return "(no error log)"

    def requests(self, name):
        """The "METHOD PATH PROTOCOL STATUS" lines its server `name` logged."""
        try:
            with open(os.path.join(self.work, "access.log")) as log:
                lines = log.read().splitlines()
        except OSError:
            return []
        port = str(self.ports[name])
        return [line.split(" ", 1)[1] for line in lines if line.split(" ", 1)[0] == port]

    def url(self, name):
        return "https://127.0.0.1:%d/" % self.ports[name]


@unittest.skipIf(NGINX is None or OPENSSL is None, "nginx and openssl are needed for HTTPS")
@unittest.skipIf(os.getuid() == 0 and SETPRIV is None, "setpriv is needed to run nginx as nobody")
class UpdateOverHttpsTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.repo = Repository(self, self.box.root)
        self.served = tempfile.mkdtemp(prefix="vellum-served-")
        self.addCleanup(shutil.rmtree, self.served, True)
        os.chmod(self.served, 0o755)
        self.nginx = Nginx(self, self.served, ["good", "other_authority", "other_name"])
        # The authority the machine is told of, and one it is not.
        self.authority = CertificateAuthority(self.nginx.work, "ours")
        other = CertificateAuthority(self.nginx.work, "theirs")
        self.authority.sign_server("good", "IP:127.0.0.1,DNS:localhost")
        other.sign_server("other_authority", "IP:127.0.0.1,DNS:localhost")
        self.authority.sign_server("other_name", "DNS:defs.example.org")
        self.nginx.start()

    def publish(self, version):
        """Publishes `version` and copies the repository to nginx's root."""
        self.repo.publish(version)
        for name in os.listdir(self.repo.folder):
            target = os.path.join(self.served, name)
            shutil.copy(self.repo.path(name), target)
            os.chmod(target, 0o644)

    def installed(self):
        code, out, err = self.vellum("--json", "defs")
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.box.data, "Vod.DAT"), "rb") as definitions:
            return json.loads(out)["definitions_version"], definitions.read()

    def trust_publisher(self):
        self.installed()
        code, out, err = self.vellum("keys", "add", self.repo.public_key)
        self.assertEqual(code, 0, err)

    def test_releases_are_applied_over_https_and_an_unchanged_mirror_is_asked_once(self):
        self.trust_publisher()
        self.publish("2026.01.0002")
        ca = ["--ca-file", self.authority.certificate]
        code, out, err = self.vellum("update", *ca, "--from", self.nginx.url("good"))
        self.assertEqual(code, 0, err + self.nginx.error_log())
        self.assertIn("to 2026.01.0002: Vod-2026.01.0002.DAT", out)
        self.assertEqual(self.installed()[0], "2026.01.0002")

        self.publish("2026.01.0003")
        code, out, err = self.vellum("update", *ca)
        self.assertEqual(code, 0, err)
        self.assertIn("from 2026.01.0002 to 2026.01.0003: "
                      "Vod-2026.01.0002-to-2026.01.0003.delta", out)
        self.assertEqual(self.installed()[0], "2026.01.0003")

        before = len(self.nginx.requests("good"))
        code, out, err = self.vellum("update", *ca)
        self.assertEqual(code, 0, err)
        self.assertIn("the definitions are current: 2026.01.0003", out)
        # nginx writes its log line after the answer: wait for it.
        for _ in range(3000):
            asked = self.nginx.requests("good")[before:]
            if asked:
                break
            threading.Event().wait(0.02)
        self.assertEqual(asked, ["GET /index.txt HTTP/1.1 304"])

    def test_a_server_whose_certificate_does_not_verify_is_refused(self):
        self.trust_publisher()
        self.publish("2026.01.0002")
        ca = ["--ca-file", self.authority.certificate]
        # (what, the server, options, the reason)
        cases = [
            ("an authority the machine was not told of", "good", [],
             "SSL certificate problem: unable to get local issuer certificate"),
            ("a certificate of another authority", "other_authority", ca,
             "SSL certificate problem: unable to get local issuer certificate"),
            ("a certificate for another name", "other_name", ca, "127.0.0.1"),
        ]
        before = self.installed()
        for what, server, options, reason in cases:
            with self.subTest(what):
                url = self.nginx.url(server)
                code, out, err = self.vellum("update", "--check", *options, "--from", url)
                self.assertEqual(code, 2, out + err)
                self.assertIn(url + "index.txt: ", err)
                self.assertIn(reason, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn("the definitions stay at " + SAMPLE_VERSION, err)
                self.assertEqual(self.installed(), before)
                # The refused server never saw a request.
                self.assertEqual(self.nginx.requests(server), [])

        # Both refused servers first, then the good one: the update comes from it.
        for server in "other_authority", "other_name":
            code, out, err = self.vellum("update", *ca, "--from", self.nginx.url(server))
            self.assertEqual(code, 2, out + err)
        code, out, err = self.vellum("update", *ca, "--from", self.nginx.url("good"))
        self.assertEqual(code, 0, err)
        self.assertIn("from %s\n" % self.nginx.url("good"), out)
        self.assertEqual(self.installed()[0], "2026.01.0002")
        self.assertEqual(self.nginx.requests("other_authority"), [])
        self.assertEqual(self.nginx.requests("other_name"), [])

    def test_a_ca_file_that_holds_no_certificate_is_refused(self):
        self.trust_publisher()
        not_certificate = os.path.join(self.box.root, "not-a-certificate.pem")
        with open(not_certificate, "w") as out:
            out.write("no certificate here\n")
        before = self.installed()
        for path, reason in ((not_certificate, "holds no PEM certificate"),
                             (os.path.join(self.box.root, "missing.pem"), "cannot read")):
            code, out, err = self.vellum("update", "--ca-file", path, "--from",
                                         self.nginx.url("good"))
            self.assertEqual(code, 2, out + err)
            self.assertIn("--ca-file: ", err)
            self.assertIn(reason, err)
            self.assertEqual(self.installed(), before)
            self.assertFalse(os.path.exists(os.path.join(self.box.data, "mirrors")))


if __name__ == "__main__":
    unittest.main()
