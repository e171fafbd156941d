"""vellum feeds add, list and remove: published indicators imported into
the data folder's local layer, found by the next scan in any folder under
any name and shown with their feed; the layer kept whole across every
update of the publisher's definitions; a damaged layer left out with the
publisher's definitions still loaded; a feed that gives nothing changes
nothing; the threat ids of the layer and of the publisher kept apart."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import unittest

import jsonschema

import vellum_e2e
from test_scan import json_lines
from test_update import Repository

IMPLANT = b"an implant listed by a lab's sha256 list\n" * 8
SAMPLE = b"a sample listed by the repository's CSV export\n" * 6
SAMPLE_VERSION = "2026.01.0001"
SCHEMA_PATH = os.path.join(vellum_e2e.SOURCE_DIR, "docs", "vellum_output.schema.json")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class FeedsTest(vellum_e2e.SandboxTest):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            cls.validator = jsonschema.Draft202012Validator(json.load(source))

    def setUp(self):
        super().setUp()
        self.feeds = os.path.join(self.box.root, "feeds-in")
        os.makedirs(self.feeds)
        self.hash_list = self.feed("lab-sha256.txt",
                                   "# a lab's indicators\n%s  implant.bin\n" % sha256(IMPLANT))
        self.csv = self.feed("recent.csv",
                             '# "first_seen_utc","sha256_hash","md5_hash","sha1_hash","reporter",'
                             '"file_name","file_type_guess","mime_type","signature"\n'
                             '"2026-01-02 10:00:00","%s","%s","%s","someone","s.exe","exe",'
                             '"application/x-dosexec","Predator"\n'
                             % (sha256(SAMPLE), hashlib.md5(SAMPLE).hexdigest(),
                                hashlib.sha1(SAMPLE).hexdigest()))
        self.layer = os.path.join(self.box.data, "Local.DAT")

    def feed(self, name, content):
        path = os.path.join(self.feeds, name)
        with open(path, "w") as out:
            out.write(content)
        return path

    def run_ok(self, *arguments, code=0):
        got, out, err = self.vellum(*arguments)
        self.assertEqual(got, code, out + err)
        return out, err

    def valid_objects(self, out):
        objects = json_lines(out)
        for value in objects:
            errors = [error.message for error in self.validator.iter_errors(value)]
            self.assertEqual(errors, [], value)
        return objects

    def add_both(self):
        out, err = self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        self.assertIn("added feed lab: 1 threat, 1 SHA-256, 0 SHA-1, 0 MD5 digests", out)
        self.assertIn("lab-sha256.txt: 1 indicator (1 SHA-256", err)  # the importer's line
        out, _ = self.run_ok("--json", "feeds", "add", self.csv)  # named after its file
        added = self.valid_objects(out)
        self.assertEqual([(o["action"], o["name"], o["sha256"], o["md5"]) for o in added],
                         [("add", "recent", 1, 1)])

    def plant(self):
        return (self.box.write(os.path.join("deep", "no-extension"), IMPLANT),
                self.box.write("holiday.jpg", SAMPLE))

    def detections(self, *paths):
        """The JSON detections of a scan of the tree, by path."""
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1 if paths else 0, err)
        found = {o["path"]: o for o in self.valid_objects(out) if o["type"] == "detection"}
        self.assertEqual(sorted(found), sorted(paths))
        return found

    def folder_state(self):
        """Every file of the data folder with its bytes."""
        state = {}
        for folder, _, files in os.walk(self.box.data):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as content:
                    state[os.path.relpath(path, self.box.data)] = content.read()
        return state

    def test_added_feeds_are_found_by_a_scan_that_names_their_feed(self):
        self.add_both()
        implant, sample = self.plant()
        code, out, err = self.vellum("scan", self.box.tree)
        self.assertEqual(code, 1, err)
        lines = [line for line in out.splitlines() if line.startswith("#")]
        self.assertEqual(len(lines), 2, out)
        self.assertIn("%s [implant.bin]  feed lab" % implant, out)
        self.assertIn("%s [Predator]  feed recent" % sample, out)

        found = self.detections(implant, sample)
        self.assertEqual(found[implant]["threats"], ["implant.bin"])
        self.assertEqual(found[implant]["feeds"], ["lab"])
        self.assertEqual(found[sample]["feeds"], ["recent"])
        # The saved detections keep their feed.
        out, _ = self.run_ok("--json", "list")
        self.assertEqual(sorted(o["feeds"][0] for o in self.valid_objects(out)), ["lab", "recent"])

    def test_list_shows_each_feed_with_its_counts_and_defs_and_threats_include_them(self):
        self.add_both()
        out, _ = self.run_ok("--json", "feeds", "list")
        feeds = {o["name"]: o for o in self.valid_objects(out)}
        self.assertEqual(sorted(feeds), ["lab", "recent"])
        self.assertEqual((feeds["lab"]["sha256"], feeds["lab"]["sha1"], feeds["lab"]["md5"]),
                         (1, 0, 0))
        self.assertEqual((feeds["recent"]["sha256"], feeds["recent"]["sha1"],
                          feeds["recent"]["md5"]), (1, 1, 1))
        self.assertEqual(feeds["lab"]["files"], [self.hash_list])
        self.assertRegex(feeds["lab"]["added"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        out, _ = self.run_ok("feeds", "list")
        self.assertRegex(out, r"(?m)^lab  added \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  MD5 0  SHA-1 0  "
                              r"SHA-256 1  cookie sites 0  threats 1  ids 49152-49152$")

        out, _ = self.run_ok("--json", "defs")
        defs = self.valid_objects(out)[0]
        self.assertEqual(defs["local_layer"], {"file": self.layer, "state": "loaded",
                                               "feeds": ["lab", "recent"]})
        self.assertEqual(defs["threats"], 3 + 2)  # the sample's three and the feeds' two
        out, _ = self.run_ok("--json", "threats")
        threats = {o["name"]: o for o in self.valid_objects(out)}
        self.assertEqual(threats["Predator"]["feeds"], ["recent"])
        self.assertEqual(threats["Predator"]["kind"], "Imported indicator")
        self.assertNotIn("feeds", threats[vellum_e2e.THREAT_NAME])
        out, _ = self.run_ok("threats")
        self.assertIn("implant.bin  Imported indicator  feed lab\n", out)

    def test_remove_takes_a_feed_out_of_the_layer(self):
        self.add_both()
        implant, sample = self.plant()
        out, _ = self.run_ok("feeds", "remove", "lab")
        self.assertIn("removed feed lab", out)
        self.detections(sample)
        out, _ = self.run_ok("--json", "feeds", "list")
        self.assertEqual([o["name"] for o in json_lines(out)], ["recent"])
        self.assertFalse(os.path.exists(os.path.join(self.box.data, "feeds", "lab.defs")))
        _, err = self.run_ok("feeds", "remove", "lab", code=2)
        self.assertIn("no feed named lab", err)
        self.run_ok("feeds", "remove", "recent")
        self.assertFalse(os.path.exists(self.layer))
        self.detections()
        out, _ = self.run_ok("feeds", "list")
        self.assertIn("no feeds in", out)

    def test_names_are_checked_and_a_name_given_twice_is_refused(self):
        self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        before = self.folder_state()
        for name in ("lab", "../up", "a/b", ".hidden", "-dash", "", "x" * 65, "sp ace"):
            with self.subTest(name):
                code, out, err = self.vellum("feeds", "add", self.csv, "--name", name)
                self.assertEqual(code, 2, err)
                self.assertIn("was added already" if name == "lab" else "is not valid", err)
                self.assertEqual(self.folder_state(), before)
        self.assertFalse(os.path.exists(os.path.join(self.box.root, "up.defs")))

    def test_a_feed_that_gives_nothing_leaves_the_layer_as_it_was(self):
        self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        before = self.folder_state()
        nothing = self.feed("nothing.txt", "# a list with no usable line\nnot-a-digest  x.exe\n")
        cases = [
            ("no usable line", [nothing], "nothing.txt gave nothing to use"),
            ("a good feed with one that gives nothing", [self.csv, nothing],
             "nothing.txt gave nothing to use"),
            ("an empty file", [self.feed("empty.txt", "")], "gave nothing to use"),
            ("a missing file", [os.path.join(self.feeds, "gone.txt")], "not a file"),
        ]
        for label, files, message in cases:
            with self.subTest(label):
                code, out, err = self.vellum("feeds", "add", *files, "--name", "other")
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual(self.folder_state(), before)

    def test_what_an_ended_command_left_is_tidied_by_the_next(self):
        self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        feeds = os.path.join(self.box.data, "feeds")
        left = [os.path.join(feeds, "gone.defs"), os.path.join(feeds, "gone.defs.tmp"),
                os.path.join(feeds, "feeds.json.vellum-4711"), self.layer + ".vellum-12"]
        kept = [os.path.join(feeds, "notes.txt"), os.path.join(self.box.data, "Local.DAT.orig")]
        for path in left + kept:
            with open(path, "w") as out:
                out.write("left\n")
        self.run_ok("feeds", "add", self.csv)
        self.assertEqual([p for p in left if os.path.exists(p)], [])
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])
        self.assertTrue(os.path.exists(os.path.join(feeds, "lab.defs")))
        self.detections(self.box.write("implant", IMPLANT))

    def assert_layer_found(self, implant):
        found = self.detections(implant)
        self.assertEqual(found[implant]["feeds"], ["lab"])

    def publisher_file(self, version, path, extra=""):
        """The sample definitions at `version`, compiled to `path`."""
        with open(os.path.join(vellum_e2e.SOURCE_DIR, "data", "sample.defs")) as sample:
            text = re.sub(r"(?m)^version = .*$", "version = " + version, sample.read())
        source = path + ".defs"
        with open(source, "w") as out:
            out.write(text + extra)
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o", path],
                       check=True, capture_output=True, timeout=60)
        return path

    def installed_version(self):
        out, _ = self.run_ok("--json", "defs")
        return json_lines(out)[0]["definitions_version"]

    def test_the_layer_is_kept_across_every_update_of_the_publishers_definitions(self):
        self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        implant = self.box.write("implant", IMPLANT)
        with open(self.layer, "rb") as layer:
            layer_bytes = layer.read()
        work = os.path.join(self.box.root, "publisher")
        os.makedirs(work)

        # A full file put in place of Vod.DAT.
        old = self.publisher_file("2026.01.0002", os.path.join(work, "v2.dat"))
        shutil.copy(os.path.join(work, "v2.dat"), os.path.join(self.box.data, "Vod.DAT"))
        self.assertEqual(self.installed_version(), "2026.01.0002")
        self.assert_layer_found(implant)

        # A delta beside it, which the engine applies and writes back.
        new = self.publisher_file("2026.01.0003", os.path.join(work, "v3.dat"),
                                  "[Extensions]\nnew3\n[End]\n")
        subprocess.run([vellum_e2e.DEFS_TOOL, "diff", old, new, "-o",
                        os.path.join(self.box.data, "2026.01.0003")],
                       check=True, capture_output=True, timeout=60)
        self.assert_layer_found(implant)
        self.assertEqual(self.installed_version(), "2026.01.0003")
        self.assertNotIn("2026.01.0003", os.listdir(self.box.data))
        dumped = subprocess.run([vellum_e2e.DEFS_TOOL, "dump",
                                 os.path.join(self.box.data, "Vod.DAT")],
                                check=True, capture_output=True, timeout=60).stdout.decode()
        self.assertIn("new3", dumped)
        self.assertNotIn("implant.bin", dumped)  # the rewrite took in no imported threat

        # vellum update from a release mirror.
        repo = Repository(self, self.box.root)
        self.run_ok("keys", "add", repo.public_key)
        repo.publish("2026.01.0004")
        self.run_ok("update", "--from", repo.url)
        self.assertEqual(self.installed_version(), "2026.01.0004")
        self.assert_layer_found(implant)
        with open(self.layer, "rb") as layer:
            self.assertEqual(layer.read(), layer_bytes)

    def test_a_damaged_layer_is_refused_and_the_publishers_definitions_still_load(self):
        self.run_ok("feeds", "add", self.hash_list, "--name", "lab")
        _, digest_threat = self.box.plant()
        self.box.write("implant", IMPLANT)
        with open(self.layer, "r+b") as layer:
            layer.seek(os.path.getsize(self.layer) // 2)
            byte = layer.read(1)
            layer.seek(-1, os.SEEK_CUR)
            layer.write(bytes([byte[0] ^ 0x55]))
        message = "%s is damaged: the imported feeds were left out" % self.layer
        # The sample's threats are found; the imported one is not.
        code, out, err = self.vellum("--json", "scan", self.box.tree)
        self.assertEqual(code, 1, err)
        self.assertIn(message, err)
        paths = [o["path"] for o in json_lines(out) if o["type"] == "detection"]
        self.assertIn(digest_threat, paths)
        self.assertFalse([p for p in paths if p.endswith("implant")], paths)
        # With nothing else to find, the scan ends with 2.
        code, out, err = self.vellum("scan", os.path.join(self.box.tree, "implant"))
        self.assertEqual(code, 2, err)
        self.assertIn(message, err)
        self.assertIn("no detections", out)
        code, out, err = self.vellum("--json", "defs")
        self.assertEqual(code, 2, err)
        self.assertEqual(self.valid_objects(out)[0]["local_layer"]["state"], "refused")
        # Removing the feed writes the layer anew (here: none is left).
        self.run_ok("feeds", "remove", "lab")
        self.run_ok("defs")

    def test_the_layer_and_the_publisher_keep_their_own_threat_ids(self):
        self.add_both()
        out, _ = self.run_ok("--json", "feeds", "list")
        ids = {o["name"]: (o["first_id"], o["last_id"]) for o in json_lines(out)}
        self.assertEqual(ids, {"lab": (49152, 49152), "recent": (49153, 49153)})
        # A feed added after one was removed takes the widest run left free.
        self.run_ok("feeds", "remove", "lab")
        self.run_ok("feeds", "add", self.hash_list, "--name", "again")
        out, _ = self.run_ok("--json", "feeds", "list")
        ids = {o["name"]: (o["first_id"], o["last_id"]) for o in json_lines(out)}
        self.assertEqual(ids["again"], (49154, 49154))

        # The publisher's definitions name a threat in the layer's range: it is
        # dropped, and the layer's threat of that id stays the layer's.
        other = b"listed by the publisher under an id of the layer's range\n" * 4
        source = os.path.join(self.box.root, "publisher.defs")
        with open(source, "w") as out:
            out.write("version = 2026.01.0002\ndate = 21 Jan 26\nkind = full\n"
                      "[SpywareInfo]\n1|Publisher.Threat|1|x|y\n49153|Publisher.InTheirRange|1|x|y\n"
                      "[End]\n[FileSHA256]\n1|%s|*\n49153|%s|*\n[End]\n"
                      % (sha256(other), sha256(SAMPLE)))
        subprocess.run([vellum_e2e.DEFS_TOOL, "compile", source, "-o",
                        os.path.join(self.box.data, "Vod.DAT")],
                       check=True, capture_output=True, timeout=60)
        listed = self.box.write("other.bin", other)
        sample = self.box.write("sample.bin", SAMPLE)
        found = self.detections(listed, sample)
        self.assertEqual(found[listed]["threats"], ["Publisher.Threat"])
        self.assertEqual(found[sample]["threats"], ["Predator"])
        self.assertEqual(found[sample]["feeds"], ["recent"])
        out, _ = self.run_ok("threats")
        self.assertNotIn("Publisher.InTheirRange", out)


if __name__ == "__main__":
    unittest.main()
