# The binaries scripts/release writes into dist/ (CORVANE_RELEASE_DIR, else
# the source tree's dist/): their sums hold, they are static (no
# interpreter, no needed library), each prints its one version line, and the
# wrappers run one short whole job under the client simulator and the
# VirtualBox stand-in of this build. Skipped while there is no dist/.
# Registered as the ctest entry release.binaries; the file is not named
# test_*.py so that the scenario modules' registration leaves it out.
import hashlib
import os
import re
import subprocess

from harness import ScenarioCase

PLATFORMS = ("x86_64-pc-linux-gnu", "i686-pc-linux-gnu")
PROGRAMS = ("corvane", "corvane-guest")
VERSION_LINE = re.compile(r"^(corvane|corvane-guest) (\d+\.\d+\.\d+) \(commit ([0-9a-f]{7,40}(-modified)?|unknown)\)\n$")


def release_dir():
    return os.environ.get("CORVANE_RELEASE_DIR") or os.environ.get("CORVANE_RELEASE_DEFAULT_DIR", "")


class ReleaseBinaries(ScenarioCase):
    parallel = 1

    def setUp(self):
        super().setUp()
        self.dist = release_dir()
        sums = os.path.join(self.dist, "SHA256SUMS")
        if not self.dist or not os.path.exists(sums):
            self.skipTest("no release in %r: run scripts/release" % self.dist)
        self.sums = {}
        with open(sums) as f:
            for line in f:
                digest, name = line.split()
                self.sums[name] = digest

    def binaries(self):
        """{(program, platform): path}, from the names in SHA256SUMS."""
        found = {}
        for name in self.sums:
            m = re.match(r"^(corvane|corvane-guest)_(\d+\.\d+\.\d+)_(.+)$", name)
            self.assertTrue(m, "unexpected name in SHA256SUMS: " + name)
            found[(m.group(1), m.group(3))] = (m.group(2), os.path.join(self.dist, name))
        return found

    def test_every_binary_is_there_and_its_sum_holds(self):
        found = self.binaries()
        self.assertEqual(sorted(found), sorted((p, q) for p in PROGRAMS for q in PLATFORMS))
        self.assertEqual(len({v for v, _ in found.values()}), 1, found)
        for name, digest in self.sums.items():
            with open(os.path.join(self.dist, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)

    def test_static_without_interpreter_or_needed_library(self):
        for (program, platform), (_, path) in sorted(self.binaries().items()):
            headers = subprocess.run(["readelf", "-lW", path], stdout=subprocess.PIPE, check=True,
                                     universal_newlines=True).stdout
            dynamic = subprocess.run(["readelf", "-dW", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     universal_newlines=True).stdout
            self.assertNotIn("INTERP", headers, path)
            self.assertNotIn("(NEEDED)", dynamic, path)
            kind = subprocess.run(["file", "-b", path], stdout=subprocess.PIPE, check=True,
                                  universal_newlines=True).stdout
            self.assertIn("statically linked", kind, path)
            self.assertIn("32-bit" if platform.startswith("i686") else "64-bit", kind, path)

    def test_version_names_the_version_and_one_commit(self):
        commits = set()
        for (program, platform), (version, path) in sorted(self.binaries().items()):
            p = subprocess.run([path, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, timeout=60, env={"PATH": "/usr/bin:/bin"})
            self.assertEqual(p.returncode, 0, path)
            self.assertEqual(p.stderr, "", path)
            m = VERSION_LINE.match(p.stdout)
            self.assertTrue(m, "%s: %r" % (path, p.stdout))
            self.assertEqual(m.group(1), program, path)
            self.assertEqual(m.group(2), version, path)
            commits.add(m.group(3))
        self.assertEqual(len(commits), 1, commits)

    def test_static_wrapper_runs_a_whole_job(self):
        for platform in PLATFORMS:
            with self.subTest(platform=platform):
                _, path = self.binaries()[("corvane", platform)]
                s = self.scenario("job_" + platform.split("-")[0])
                s.program = path
                # Real time: a static program takes no clock-speeding preload.
                s.set_job("job_duration", "3")
                s.set_job("enable_floppyio")
                s.set_job("enable_shared_directory")
                s.guest = ["0.5 log \"release guest\""]
                o = s.run(timeout=60)
                self.assertFinished(o, 0)
                self.assertLogHas(o, "Guest Log: release guest")
                self.assertTrue(o.guest_received(s.vm_name()), o.describe())
                self.assertNothingRegistered(o)
