"""What the crash tests of quarantine and restore share: a freshly scanned
box and the check that nothing was lost."""
import json

import vellum_e2e
from remedy_e2e import read


class QuarantineCrashCase(vellum_e2e.SandboxTest):
    """A box with planted threats, scanned; checks that every planted file
    is back or restorable by its catalogue entry."""

    def fresh_box(self):
        box = vellum_e2e.Sandbox()
        self.rule, self.digest = box.plant()
        self.contents = {self.rule: read(self.rule), self.digest: read(self.digest)}
        result = box.run("--quiet", "scan", box.tree)
        self.assertEqual(result.returncode, 1, vellum_e2e.text(result.stderr))
        return box

    def quarantine_arguments(self, box):
        detections = [json.loads(line) for line in
                      vellum_e2e.text(box.run("--json", "list").stdout).splitlines()]
        return ("quarantine", str(next(d["id"] for d in detections if d["path"] == self.digest)))

    def check_restorable(self, box, n, killed):
        where = "killed at call %d" % n if killed else "not killed"
        result = box.run("--json", "quarantined")
        self.assertEqual(result.returncode, 0, where + ": " + vellum_e2e.text(result.stderr))
        entries = {}
        for line in vellum_e2e.text(result.stdout).splitlines():
            entry = json.loads(line)
            entries[entry["original_path"]] = entry
        for path, content in self.contents.items():
            if path in entries:
                self.assertTrue(entries[path]["present"], where)
                result = box.run("--quiet", "restore", str(entries[path]["id"]))
                self.assertIn(result.returncode, (0, 1), where + ": " + vellum_e2e.text(result.stderr))
            self.assertEqual(read(path), content, where + ": " + path)
        # Nothing of the sealed or plain content is left behind.
        left = vellum_e2e.text(box.run("--json", "quarantined").stdout).splitlines()
        self.assertEqual(left, [], where)
