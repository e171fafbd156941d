"""A scan of a Wine prefix as a whole walks the folders its users' Desktop,
Documents, Downloads, Music, Pictures and Videos link to: each target once,
not when it is inside a folder walked anyway, a target that holds drive_c in
drive_c's place; every other link stays unfollowed. The prefixes are made
here in Wine's form (links as `wineboot -i` makes them), and once by
`wineboot -i` itself, so that the links are Wine's own. The Wine test is
skipped when wine is not installed."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import jsonschema

import vellum_e2e
from test_json_schema import SCHEMA_PATH
from test_registry_scan import SYSTEM_REG

DIGEST_THREAT = vellum_e2e.DIGEST_THREAT_CONTENT


def objects_of(out):
    return [json.loads(line) for line in out.splitlines()]


def found_paths(objects):
    return sorted(o["path"] for o in objects if o["type"] == "detection" and
                  o["kind"] in ("file-digest", "file-rule"))


def make_prefix(prefix):
    os.makedirs(os.path.join(prefix, "drive_c", "users"))
    with open(os.path.join(prefix, "system.reg"), "w", encoding="ascii") as file:
        file.write(SYSTEM_REG)
    return prefix


def plant(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(DIGEST_THREAT)
    return path


class PrefixLinksTest(vellum_e2e.SandboxTest):
    def setUp(self):
        super().setUp()
        for variable in ("WINEPREFIX", "VELLUM_WINE_PREFIX", "VELLUM_COOKIES"):
            self.box.env.pop(variable, None)

    def scan(self, *arguments):
        code, out, err = self.vellum("--json", *arguments)
        self.assertIn(code, (0, 1), err)
        objects = objects_of(out)
        summary = objects[-1]
        self.assertEqual(summary["type"], "summary", out)
        return found_paths(objects), summary

    def test_the_linked_user_folders_are_walked_once_each(self):
        root = self.box.root
        prefix = make_prefix(os.path.join(root, "prefix"))
        users = os.path.join(prefix, "drive_c", "users")
        home = os.path.join(root, "linux-home")
        downloads = plant(os.path.join(home, "Downloads", "setup.exe"))
        documents = plant(os.path.join(home, "Documents", "letter.exe"))
        public = plant(os.path.join(prefix, "drive_c", "users", "Public", "Music", "song.exe"))
        elsewhere = plant(os.path.join(root, "elsewhere", "hidden.exe"))
        with open(os.path.join(root, "a-file"), "w") as file:
            file.write("not a folder\n")
        links = {
            # Each link and what it leads to.
            ("alice", "Downloads"): os.path.join(home, "Downloads"),
            # Two users' links to one folder: it is walked once.
            ("alice", "Documents"): os.path.join(home, "Documents"),
            ("bob", "Documents"): os.path.join(home, "Documents"),
            # A target inside drive_c is walked with drive_c, not again.
            ("bob", "Music"): os.path.join(users, "Public", "Music"),
            # A link to a file is not a folder to walk.
            ("bob", "Desktop"): os.path.join(root, "a-file"),
        }
        for (user, name), target in links.items():
            os.makedirs(os.path.join(users, user), exist_ok=True)
            os.symlink(target, os.path.join(users, user, name))
        # Any other link stays unfollowed.
        os.symlink(os.path.dirname(elsewhere), os.path.join(users, "alice", "Elsewhere"))

        code, out, err = self.vellum("--json", "--wine-prefix", prefix, "scan")
        self.assertEqual(code, 1, err)
        objects = objects_of(out)
        summary = objects[-1]
        found = found_paths(objects)
        self.assertEqual(found, sorted([downloads, documents, public]))
        self.assertNotIn(elsewhere, found)
        # The link left unfollowed is named; the followed ones are not.
        self.assertEqual([o["path"] for o in objects if o["type"] == "skipped_link"],
                         [os.path.join(users, "alice", "Elsewhere")])
        self.assertEqual(summary["skipped_links"], 1)
        self.assertEqual(summary["followed_links"], [
            {"link": os.path.join(users, "alice", "Documents"),
             "target": os.path.join(home, "Documents")},
            {"link": os.path.join(users, "alice", "Downloads"),
             "target": os.path.join(home, "Downloads")},
            {"link": os.path.join(users, "bob", "Documents"),
             "target": os.path.join(home, "Documents")},
        ])
        with open(SCHEMA_PATH, encoding="utf-8") as source:
            schema = json.load(source)
        for value in objects:  # the skipped link and the summary among them
            jsonschema.validate(value, schema, cls=jsonschema.Draft202012Validator)
        # The text summary names them too, above its last line.
        code, out, err = self.vellum("--wine-prefix", prefix, "scan")
        self.assertEqual(code, 1, err)
        lines = out.splitlines()
        followed = [line for line in lines if line.startswith("followed the linked folder ")]
        self.assertEqual(followed[1], "followed the linked folder " +
                         os.path.join(users, "alice", "Downloads") + " to " +
                         os.path.join(home, "Downloads"))
        self.assertEqual(len(followed), 3, out)
        self.assertTrue(lines[-1].startswith("scanned "), out)

        # A target already inside a folder given with --whole-prefix is not
        # walked again: each threat is found once.
        found, summary = self.scan("--wine-prefix", prefix, "scan", "--whole-prefix", home)
        self.assertEqual(found, sorted([downloads, documents, public]))
        self.assertEqual(summary["followed_links"], [])

    def test_a_linked_home_that_holds_the_prefix_is_walked_in_drive_cs_place(self):
        # ~/.wine inside the home, its user's Desktop linked to the home
        # itself (what `wineboot -i` does without XDG user folders).
        home = os.path.join(self.box.root, "linux-home")
        prefix = make_prefix(os.path.join(home, ".wine"))
        users = os.path.join(prefix, "drive_c", "users")
        os.makedirs(os.path.join(users, "me"))
        os.symlink(home, os.path.join(users, "me", "Desktop"))
        os.symlink(home, os.path.join(users, "me", "Downloads"))
        in_home = plant(os.path.join(home, "Downloads", "setup.exe"))
        in_drive = plant(os.path.join(prefix, "drive_c", "Program Files", "tool.exe"))
        self.box.env["HOME"] = home
        found, summary = self.scan("scan", "--whole-prefix")
        self.assertEqual(found, sorted([in_home, in_drive]), "each file once")
        self.assertEqual([f["link"] for f in summary["followed_links"]],
                         [os.path.join(users, "me", "Desktop"),
                          os.path.join(users, "me", "Downloads")])

    def test_whole_prefix_without_a_prefix_says_so(self):
        rule, _ = self.box.plant()
        code, out, err = self.vellum("--json", "scan", "--whole-prefix", self.box.tree)
        self.assertEqual(code, 1, err)
        summary = objects_of(out)[-1]
        self.assertEqual(summary["notices"][0],
                         "no Wine prefix to scan whole (--wine-prefix DIR, $WINEPREFIX or ~/.wine)")


@unittest.skipUnless(shutil.which("wineboot") and shutil.which("wineserver"),
                     "wine is not installed: the test of Wine's own links needs wineboot")
class WinebootLinksTest(vellum_e2e.SandboxTest):
    """One prefix made by `wineboot -i` for the whole class, its user folders
    linked to the XDG user folders of a home of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vellum-prefix-links-")
        cls.home = os.path.join(cls.work, "home")
        cls.prefix = os.path.join(cls.work, "prefix")
        config = os.path.join(cls.home, ".config")
        os.makedirs(config)
        names = {"DESKTOP": "Desktop", "DOCUMENTS": "Documents", "DOWNLOAD": "Downloads",
                 "MUSIC": "Music", "PICTURES": "Pictures", "VIDEOS": "Videos"}
        with open(os.path.join(config, "user-dirs.dirs"), "w") as dirs:
            for key, name in names.items():
                os.makedirs(os.path.join(cls.home, name))
                dirs.write(f'XDG_{key}_DIR="$HOME/{name}"\n')
        cls.env = dict(os.environ, HOME=cls.home, WINEPREFIX=cls.prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", XDG_CONFIG_HOME=config)
        cls.env.pop("VELLUM_WINE_PREFIX", None)
        subprocess.run(["wineboot", "-i"], env=cls.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=cls.env, timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_threat_in_the_linked_downloads_folder_is_found(self):
        users = os.path.join(self.prefix, "drive_c", "users")
        user_links = [os.path.join(users, user, "Downloads") for user in sorted(os.listdir(users))
                      if os.path.islink(os.path.join(users, user, "Downloads"))]
        self.assertEqual(len(user_links), 1, "wineboot links one user's Downloads")
        target = os.path.realpath(user_links[0])
        self.assertEqual(target, os.path.join(self.home, "Downloads"))
        planted = plant(os.path.join(target, "setup-helper.exe"))
        self.addCleanup(os.remove, planted)
        self.box.env.pop("VELLUM_WINE_PREFIX", None)
        code, out, err = self.vellum("--json", "--wine-prefix", self.prefix, "scan")
        self.assertEqual(code, 1, err)
        objects = objects_of(out)
        self.assertEqual(found_paths(objects), [planted])
        followed = {f["link"]: f["target"] for f in objects[-1]["followed_links"]}
        self.assertEqual(followed[user_links[0]], target)


if __name__ == "__main__":
    unittest.main()
