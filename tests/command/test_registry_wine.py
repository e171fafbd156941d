"""vellum's registry actions on a real Wine prefix, checked with Wine's own
registry client: a prefix made by wineboot, traces planted by `wine reg
add`; `vellum quarantine` takes each out (`wine reg query` no longer finds
it), a running Wine server (also one started with another TMPDIR) makes
`vellum restore` refuse with the line that says to stop it, and once it is
stopped `vellum restore` brings each back (`wine reg query` shows its type
and data). The command finds the prefix by
Wine's own rule ($WINEPREFIX). Skipped when wine is not installed."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import vellum_e2e

TRACES = [
    # (key, value, type, data as `wine reg query` shows it)
    ("HKCU\\Software\\VellumSample\\Hijacker", "StartPage", "REG_SZ",
     "http://start.vellum-sample.example/"),
    ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "VellumSampleAdware", "REG_SZ",
     "C:\\vellum-sample.exe"),
    ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellum Sample Toolbar\\Parts",
     "Count", "REG_DWORD", "0x7"),
]


@unittest.skipUnless(shutil.which("wine") and shutil.which("wineserver"),
                     "wine is not installed: the real-prefix test needs wine and wineserver")
class RegistryWineTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        self.box.env.update({
            "WINEPREFIX": os.path.join(self.box.root, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        # Only this prefix's server, and only when the test started it.
        self.addCleanup(self.wine, "wineserver", "-k")

    def wine(self, *command, tmpdir=None):
        """Runs a Wine command (with TMPDIR=`tmpdir` when given); (exit
        status, its output). The output goes through a file: the programs
        Wine starts beside keep a pipe open."""
        env = dict(self.box.env)
        if tmpdir:
            env["TMPDIR"] = tmpdir
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(command, env=env, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=120)
            output.seek(0)
            return result.returncode, vellum_e2e.text(output.read())

    def serve(self, tmpdir=None):
        """Starts the prefix's server until stop(), so that Wine's clients do
        not each start and wait for one."""
        code, output = self.wine("wineserver", "-p", tmpdir=tmpdir)
        self.assertEqual(code, 0, output)

    def stop(self, tmpdir=None):
        """Ends the prefix's server once it has written the registry."""
        self.wine("wineserver", "-k", tmpdir=tmpdir)
        self.wine("wineserver", "-w", tmpdir=tmpdir)

    def act(self, *args):
        """Runs `vellum ARGS` with this prefix's server stopped: (exit
        status, output, errors). While another Wine server or program of the
        machine (other tests start and end theirs beside this one) cannot be
        told from one of this prefix, the command refuses the change and
        changes nothing; the action is then tried again, for at most 30 s."""
        deadline = time.monotonic() + 30
        while True:
            code, out, err = self.vellum(*args)
            if code != 2 or "holds its registry" not in err or time.monotonic() > deadline:
                return code, out, err
            time.sleep(0.5)

    def query(self, key, value):
        """`wine reg query KEY /v VALUE`: (type, data), or None when absent."""
        code, output = self.wine("wine", "reg", "query", key, "/v", value)
        for line in output.splitlines():
            fields = line.split(None, 2)
            if code == 0 and len(fields) == 3 and fields[0] == value:
                return fields[1], fields[2].strip()
        return None

    def test_quarantine_and_restore_agree_with_wines_own_client(self):
        code, output = self.wine("wineboot", "-i")
        self.assertEqual(code, 0, output)
        self.stop()
        self.serve()
        for key, value, kind, data in TRACES:
            shown = str(int(data, 16)) if kind == "REG_DWORD" else data
            code, output = self.wine("wine", "reg", "add", key, "/v", value, "/t", kind, "/d",
                                     shown, "/f")
            self.assertEqual(code, 0, output)
        self.stop()

        code, out, err = self.vellum("--json", "scan", "--registry")
        self.assertEqual(code, 1, err)
        self.assertEqual(out.count('"type":"detection"'), 3, out)
        for number in (1, 2, 3):
            code, out, err = self.act("quarantine", str(number))
            self.assertEqual(code, 0, err)
        self.serve()
        for key, value, _, _ in TRACES:
            self.assertIsNone(self.query(key, value), key)
        # The running server holds the registry.
        code, out, err = self.vellum("restore", "1")
        self.assertEqual(code, 2, out + err)
        self.assertIn("`WINEPREFIX=%s wineserver -k`" % self.box.env["WINEPREFIX"], err)
        self.stop()
        # A server started with another TMPDIR keeps its folder there, and
        # holds the registry all the same: the restore changes nothing and
        # keeps the quarantine file and its entry.
        server_tmp = os.path.join(self.box.root, "server-tmp")
        os.makedirs(server_tmp)
        self.addCleanup(self.wine, "wineserver", "-k", tmpdir=server_tmp)
        entry = json.loads(self.vellum("--json", "quarantined")[1].splitlines()[0])
        self.serve(tmpdir=server_tmp)
        code, out, err = self.vellum("restore", str(entry["id"]))
        self.assertEqual(code, 2, out + err)
        self.assertIn("`WINEPREFIX=%s wineserver -k`" % self.box.env["WINEPREFIX"], err)
        self.assertTrue(os.path.isfile(entry["quarantine_file"]))
        self.assertEqual(len(self.vellum("--json", "quarantined")[1].splitlines()), 3)
        self.stop(tmpdir=server_tmp)

        for number in (1, 2, 3):
            code, out, err = self.act("restore", str(number))
            self.assertEqual(code, 1, err)  # back, and a threat by the definitions of today
        self.serve()
        for key, value, kind, data in TRACES:
            self.assertEqual(self.query(key, value), (kind, data), key)
        self.stop()


if __name__ == "__main__":
    unittest.main()
