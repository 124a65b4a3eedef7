#!/usr/bin/env python3
"""trove's scale benchmark: every case through the built trovetool, each
paired with a reference tool in the same run.

Builds its own corpora in a temporary directory below --work (the file system
that the packages are installed into as well), runs a warm-up of both sides
and then alternating pairs, trove first, each run in its own fresh HOME and
XDG directories, and prints a table of medians, ratios and goals. Wall time
is taken around each child process, its peak resident size from wait4().

Run it through bench/run.sh, which builds trovetool and starts a session bus.
"""

import argparse
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
# trovetool's status for an install that its checks refuse.
REFUSED_INSTALL_STATUS = 4


def log(message):
    print(message, file=sys.stderr, flush=True)


def human_count(n):
    return f"{n:,}"


# ---------------------------------------------------------------- processes


class Measure:
    def __init__(self, seconds, rss_kib):
        self.seconds = seconds
        self.rss_kib = rss_kib


class Runner:
    """Runs one command in a fresh isolated environment and measures it."""

    def __init__(self, work):
        self.work = work
        self.serial = 0

    def fresh_home(self):
        """A new directory with HOME and the XDG directories of one run."""
        self.serial += 1
        home = os.path.join(self.work, "runs", f"run{self.serial}")
        for sub in ("home", "data", "config", "cache", "runtime", "system-data"):
            os.makedirs(os.path.join(home, sub))
        os.chmod(os.path.join(home, "runtime"), 0o700)
        return home

    @staticmethod
    def environment(home):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "HOME": os.path.join(home, "home"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            # As in the tests: system data of its own, then /usr/share, where
            # Qt finds the MIME database that recognises archives.
            "XDG_DATA_DIRS": os.path.join(home, "system-data") + ":/usr/share",
            "XDG_CONFIG_DIRS": os.path.join(home, "config-dirs"),
        }
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        return env

    def run(self, argv, home, stdout_path=os.devnull, expected_code=0):
        """Wall time and peak resident size of argv; raises when it ends with
        another status than expected_code.

        The peak comes from GNU time, not from wait4() here: a child spawned
        by this process starts as an image of it, and Linux counts that image
        in the child's peak (tens of MiB of Python). time is small, and both
        sides pay its start alike."""
        stderr_path = os.path.join(home, "stderr.txt")
        rss_path = os.path.join(home, "rss.txt")
        argv = ["/usr/bin/time", "-f", "%M", "-o", rss_path, "--", *argv]
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
            (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        ]
        env = self.environment(home)
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        seconds = (time.perf_counter_ns() - start) / 1e9
        code = os.waitstatus_to_exitcode(status)
        if code != expected_code:
            with open(stderr_path, errors="replace") as stderr:
                raise RuntimeError(f"{' '.join(argv)} exited with {code}:\n{stderr.read()[-2000:]}")
        with open(rss_path) as rss:
            return Measure(seconds, int(rss.read().split()[-1]))

    def discard(self, home):
        # rm is much faster than shutil.rmtree for a tree of 100,000 files.
        subprocess.run(["rm", "-rf", home], check=True)


class Side:
    """One side of a pair: the command, what must be in place before it (not
    timed), and a check of what it did, run after the warm-up."""

    def __init__(self, label, argv, setup=None, check=None, stdout=False, expected_code=0):
        self.label = label
        self.argv = argv
        self.setup = setup
        self.check = check
        self.stdout = stdout
        self.expected_code = expected_code


def run_side(runner, side, verify):
    home = runner.fresh_home()
    try:
        if side.setup:
            side.setup(home)
        out = os.path.join(home, "stdout.txt") if (verify and side.stdout) else os.devnull
        measure = runner.run(side.argv(home), home, out, side.expected_code)
        if verify and side.check:
            problem = side.check(home, out)
            if problem:
                raise RuntimeError(f"{side.label}: {problem}")
        return measure
    finally:
        runner.discard(home)


# A case whose warm-up takes less than this gets three times the pairs: the
# shorter a run, the more a moment's load on a shared machine moves it.
SHORT_CASE_SECONDS = 2.0


def measure_pair(runner, name, trove, reference, pairs):
    """A warm-up of each side (checked), then alternating pairs."""
    log(f"  {name}: warm-up")
    warm_up = run_side(runner, trove, True).seconds + run_side(runner, reference, True).seconds
    if warm_up < SHORT_CASE_SECONDS:
        pairs *= 3
    ours, theirs = [], []
    for i in range(pairs):
        ours.append(run_side(runner, trove, False))
        theirs.append(run_side(runner, reference, False))
        log(f"  {name}: pair {i + 1}/{pairs}: {ours[-1].seconds:.3f} s / {theirs[-1].seconds:.3f} s")
    return {
        "trove": [m.seconds for m in ours],
        "reference": [m.seconds for m in theirs],
        "trove_rss_kib": [m.rss_kib for m in ours],
        "reference_rss_kib": [m.rss_kib for m in theirs],
        "reference_tool": reference.label,
    }


# ------------------------------------------------------------------ corpora


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def metadata_json(plugin_id, number):
    return json.dumps(
        {
            "VPlugin": {
                "Id": plugin_id,
                "Name": f"Package {number}",
                "Description": "A package of the listing benchmark",
                "Version": "1.0",
                "License": "LGPL-2.1-or-later",
                "Authors": [{"Name": "Bench", "Email": "bench@example.org"}],
            },
            "TroveStructure": "Trove/Generic",
        },
        indent=4,
    ).encode()


def make_installed_root(root, count):
    """count installed packages: metadata.json and contents/ui/main.qml each."""
    for i in range(count):
        plugin_id = f"org.bench.listed{i:06d}"
        package = os.path.join(root, plugin_id)
        write(os.path.join(package, "metadata.json"), metadata_json(plugin_id, i))
        write(os.path.join(package, "contents", "ui", "main.qml"), b"import QtQuick 2.15\nItem {}\n")


def text_block(rng, size):
    words = [b"property", b"var", b"item", b"Text", b"anchors", b"fill", b"parent", b"width", b"height", b"id"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" " + str(rng.randrange(1000)).encode() + b";\n"
    return bytes(out[:size])


def make_small_files_package(directory, plugin_id, files):
    """A package of files small text files, 100 to a directory."""
    rng = random.Random(files)
    write(os.path.join(directory, "metadata.json"), metadata_json(plugin_id, 0))
    for i in range(files):
        write(os.path.join(directory, "contents", f"d{i // 100:04d}", f"f{i:06d}.qml"),
              text_block(rng, rng.randrange(200, 2000)))


def half_random(rng, size):
    # Half random, half repeated: neither trivial nor impossible to compress.
    return rng.randbytes(size // 2) + bytes(size - size // 2)


def make_large_files_package(directory, plugin_id, large_files, large_size, small_files):
    rng = random.Random(large_size)
    write(os.path.join(directory, "metadata.json"), metadata_json(plugin_id, 0))
    for i in range(large_files):
        write(os.path.join(directory, "contents", "data", f"large{i:02d}.bin"), half_random(rng, large_size))
    for i in range(small_files):
        write(os.path.join(directory, "contents", "code", f"d{i // 100:02d}", f"f{i:04d}.js"),
              text_block(rng, 10 * 1024))


def make_text_package(directory, plugin_id, large_files, large_size, small_files):
    """The shape of the large-files package, all of it text that compresses
    like source code and QML."""
    rng = random.Random(large_size + 1)
    write(os.path.join(directory, "metadata.json"), metadata_json(plugin_id, 0))
    for i in range(large_files):
        write(os.path.join(directory, "contents", "data", f"large{i:02d}.qml"), text_block(rng, large_size))
    for i in range(small_files):
        write(os.path.join(directory, "contents", "code", f"d{i // 100:02d}", f"f{i:04d}.js"),
              text_block(rng, 10 * 1024))


def concatenate_files(directory, target):
    """The bytes of every file of the package, in one file."""
    with open(target, "wb") as out:
        for parent, dirs, names in os.walk(directory):
            dirs.sort()
            for name in sorted(names):
                with open(os.path.join(parent, name), "rb") as f:
                    shutil.copyfileobj(f, out, 1 << 20)


def make_archives(directory, stem, formats):
    """stem.tar.gz, stem.zip and stem.tar.xz of the package's contents, at
    their top, as far as formats asks; the tar.xz in independent blocks of
    4 MiB (as xz -T0 and trovetool --pack write them), which decode in
    parallel."""
    if "tar.gz" in formats:
        subprocess.run(f"tar -C '{directory}' -cf - . | gzip -1 > '{stem}.tar.gz'", shell=True, check=True)
    if "zip" in formats:
        subprocess.run(["sh", "-c", 'cd "$1" && zip -qr -1 "$2" .', "sh", directory, stem + ".zip"], check=True)
    if any(fmt.startswith("tar.xz") for fmt in formats):
        subprocess.run(f"tar -C '{directory}' -cf - . | xz -T0 --block-size=4MiB > '{stem}.tar.xz'", shell=True,
                       check=True)


def tree_size(directory):
    total = 0
    for parent, _, names in os.walk(directory):
        for name in names:
            total += os.lstat(os.path.join(parent, name)).st_size
    return total


# -------------------------------------------------------------------- cases


class Bench:
    def __init__(self, args):
        self.args = args
        self.tool = os.path.abspath(args.tool)
        os.makedirs(args.work, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="trovebench-", dir=os.path.abspath(args.work))
        self.corpora = os.path.join(self.work, "corpora")
        os.makedirs(self.corpora)
        self.runner = Runner(self.work)
        self.results = {}
        quick = args.quick
        self.list_sizes = [100, 1000, 10000] if quick else [1000, 10000, 100000]
        self.file_counts = [100, 1000, 10000] if quick else [1000, 10000, 100000]
        self.mid_large = (8, 512 * 1024) if quick else (8, 4 * MIB)
        self.big_large = (16, 4 * MIB) if quick else (16, 64 * MIB)
        self.refused_large = (8, 4 * MIB) if quick else (19, 16 * MIB)
        self.pairs = args.pairs or (3 if quick else 7)

    def corpus(self, name):
        return os.path.join(self.corpora, name)

    def wanted(self, *keys):
        """Whether any of the cases keys is to be run (--only)."""
        return not self.args.only or any(re.search(self.args.only, key) for key in keys)

    # A package root made for one run, below its own home, so that the
    # installed package lands on the corpora's file system.
    @staticmethod
    def root(home):
        return os.path.join(home, "root")

    @staticmethod
    def default_root(home):
        return os.path.join(home, "data", "trove", "packages")

    def tool_argv(self, *arguments):
        return [self.tool, *arguments]

    def record(self, key, result):
        self.results[key] = result
        self.save()

    def save(self):
        with open(os.path.join(self.args.out, "results.json"), "w") as f:
            json.dump({"machine": self.machine, "results": self.results}, f, indent=1)

    # ------------------------------------------------------------ listing

    def listing(self):
        for count in self.list_sizes:
            if not self.wanted(f"list-{count}"):
                continue
            root = self.corpus(f"installed-{count}")
            log(f"corpus: {human_count(count)} installed packages")
            make_installed_root(root, count)

            def check_list(home, out, count=count):
                with open(out) as f:
                    lines = f.read().splitlines()
                return None if len(lines) == count + 1 else f"listed {len(lines) - 1} of {count} packages"

            def check_find(home, out, count=count):
                with open(out, "rb") as f:
                    found = f.read().count(b'"Id":')
                return None if found == count else f"read {found} of {count} metadata files"

            trove = Side("trovetool --list", lambda home, root=root: self.tool_argv("--list", "-p", root),
                         check=check_list, stdout=True)
            reference = Side("find -exec cat", lambda home, root=root: ["find", root, "-name", "metadata.json",
                                                                         "-exec", "cat", "{}", "+"],
                             check=check_find, stdout=True)
            self.record(f"list-{count}", measure_pair(self.runner, f"--list {human_count(count)}", trove, reference,
                                                      self.pairs))
            subprocess.run(["rm", "-rf", root], check=True)

    # ------------------------------------------------------------ install

    def install_cases(self, key, directory, plugin_id, stem, formats, unsynced=False):
        """Installs of the package from each form, against the tool that
        unpacks or copies that form into a package directory of the root.
        trovetool writes the package to disk before it publishes it, so its
        reference is followed by sync -f of the root (one syncfs(), as
        trovetool makes); with unsynced, also trovetool --no-sync against the
        reference alone."""
        make_archives(directory, stem, formats)

        def target(home):
            return os.path.join(self.root(home), plugin_id)

        def make_root(home):
            os.makedirs(self.root(home))

        def make_target(home):
            os.makedirs(target(home))

        def check_installed(home, out):
            installed = os.path.join(target(home), "metadata.json")
            return None if os.path.isfile(installed) else f"{installed} is missing"

        forms = {
            "tar.gz": (stem + ".tar.gz", "bsdtar -xzf", lambda home, src: ["bsdtar", "-xzf", src, "-C", target(home)],
                       make_target),
            "zip": (stem + ".zip", "unzip -q", lambda home, src: ["unzip", "-q", src, "-d", target(home)],
                    make_target),
            "dir": (directory, "cp -r", lambda home, src: ["cp", "-r", src, target(home)], make_root),
            "tar.xz": (stem + ".tar.xz", "bsdtar -xJf", lambda home, src: ["bsdtar", "-xJf", src, "-C", target(home)],
                       make_target),
            # The same archive through xz on every core, into tar.
            "tar.xz-pipe": (stem + ".tar.xz", "xz -T0 -dc | tar -x",
                            lambda home, src: ["sh", "-c", 'xz -T0 -dc "$0" | tar -x -C "$1"', src, target(home)],
                            make_target),
        }
        def synced(argv, home):
            return ["sh", "-c", '"$@" && sync -f "$0"', self.root(home), *argv]

        for fmt in formats:
            source, label, reference_argv, reference_setup = forms[fmt]
            if self.wanted(f"{key}-{fmt}"):
                trove = Side("trovetool --install",
                             lambda home, source=source: self.tool_argv("--install", source, "-p", self.root(home)),
                             setup=make_root, check=check_installed)
                reference = Side(f"{label} && sync -f",
                                 lambda home, source=source, argv=reference_argv: synced(argv(home, source), home),
                                 setup=reference_setup, check=check_installed)
                self.record(f"{key}-{fmt}", measure_pair(self.runner, f"--install {key} {fmt}", trove, reference,
                                                         self.pairs))
            if unsynced and self.wanted(f"{key}-{fmt}-nosync"):
                trove = Side("trovetool --install --no-sync",
                             lambda home, source=source: self.tool_argv("--install", source, "-p", self.root(home),
                                                                        "--no-sync"),
                             setup=make_root, check=check_installed)
                reference = Side(label, lambda home, source=source, argv=reference_argv: argv(home, source),
                                 setup=reference_setup, check=check_installed)
                self.record(f"{key}-{fmt}-nosync", measure_pair(self.runner, f"--install --no-sync {key} {fmt}",
                                                                trove, reference, self.pairs))

    def small_files_installs(self):
        for files in self.file_counts:
            if not self.wanted(*(f"files-{files}-{fmt}{sync}" for fmt in ("tar.gz", "zip", "dir")
                                 for sync in ("", "-nosync")), f"remove-{files}"):
                continue
            directory = self.corpus(f"files-{files}")
            plugin_id = f"org.bench.files{files}"
            log(f"corpus: a package of {human_count(files)} small files")
            make_small_files_package(directory, plugin_id, files)
            self.install_cases(f"files-{files}", directory, plugin_id, self.corpus(f"files-{files}"),
                               ["tar.gz", "zip", "dir"], unsynced=True)
            if files == self.file_counts[-1] and self.wanted(f"remove-{files}"):
                self.removal(directory, plugin_id, files)
            subprocess.run(["rm", "-rf", directory, directory + ".tar.gz", directory + ".zip"], check=True)

    # ------------------------------------------------------------ remove

    def removal(self, directory, plugin_id, files):
        def place(home):
            os.makedirs(self.default_root(home))
            subprocess.run(["cp", "-r", directory, os.path.join(self.default_root(home), plugin_id)], check=True)

        def check_gone(home, out):
            installed = os.path.join(self.default_root(home), plugin_id)
            return None if not os.path.lexists(installed) else f"{installed} is still there"

        trove = Side("trovetool --remove", lambda home: self.tool_argv("--remove", plugin_id), setup=place,
                     check=check_gone)
        reference = Side("rm -rf", lambda home: ["rm", "-rf", os.path.join(self.default_root(home), plugin_id)],
                         setup=place, check=check_gone)
        self.record(f"remove-{files}", measure_pair(self.runner, f"--remove {human_count(files)} files", trove,
                                                    reference, self.pairs))

    # ------------------------------------------------------------ hash and large packages

    def hash_case(self, key, directory):
        one_file = directory + ".bytes"
        concatenate_files(directory, one_file)

        def check_hash(home, out):
            with open(out) as f:
                text = f.read()
            return None if "SHA1 hash for Package" in text else f"no digest: {text!r}"

        trove = Side("trovetool --hash", lambda home: self.tool_argv("--hash", directory), check=check_hash,
                     stdout=True)
        reference = Side("sha1sum", lambda home: ["sha1sum", one_file])
        result = measure_pair(self.runner, f"--hash {key}", trove, reference, self.pairs)
        result["bytes"] = os.path.getsize(one_file)
        self.record(f"hash-{key}", result)
        os.remove(one_file)

    def large_packages(self):
        packages = (
            # key, corpus, (files, size), small files, forms, also unsynced
            ("40MB", make_large_files_package, self.mid_large, 800, ("tar.gz", "zip", "dir", "tar.xz", "tar.xz-pipe"),
             True),
            ("40MB-text", make_text_package, self.mid_large, 800, ("tar.gz",), True),
            ("1GB", make_large_files_package, self.big_large, 0, ("tar.gz",), False),
        )
        for key, make, (count, size), small, forms, unsynced in packages:
            hashed = key != "40MB-text"
            if not self.wanted(*([f"hash-{key}"] if hashed else []),
                               *(f"{key}-{fmt}{sync}" for fmt in forms for sync in ("", "-nosync"))):
                continue
            directory = self.corpus(f"package-{key}")
            plugin_id = f"org.bench.package{key.replace('-', '')}"
            log(f"corpus: the {key} package")
            make(directory, plugin_id, count, size, small)
            if hashed and self.wanted(f"hash-{key}"):
                self.hash_case(key, directory)
            stem = self.corpus(f"package-{key}")
            self.install_cases(key, directory, plugin_id, stem, forms, unsynced=unsynced)
            subprocess.run(["rm", "-rf", directory, stem + ".tar.gz", stem + ".zip", stem + ".tar.xz"], check=True)

    # ------------------------------------------------------------ installed records

    def installed_once(self, name, directory):
        """A package root of the corpora, with the package installed into it
        by trovetool (its record written), outside the timed runs."""
        root = self.corpus(f"root-{name}")
        home = self.runner.fresh_home()
        self.runner.run(self.tool_argv("--install", directory, "-p", root), home)
        self.runner.discard(home)
        return root

    def verification(self, key, directory, plugin_id):
        """--verify-installed of an installed package, against sha256sum of
        the same files (the package's, its record left out)."""
        root = self.installed_once(f"verify-installed-{key}", directory)
        installed = os.path.join(root, plugin_id)
        files = sum(len(names) for _, _, names in os.walk(directory))

        def check_intact(home, out):
            with open(out) as f:
                text = f.read()
            return None if text.endswith(": intact, every entry as installed\n") else f"not intact: {text[-300:]!r}"

        def check_sums(home, out):
            with open(out) as f:
                lines = f.read().count("\n")
            return None if lines == files else f"{lines} digests of {files} files"

        trove = Side("trovetool --verify-installed",
                     lambda home: self.tool_argv("--verify-installed", plugin_id, "-p", root), check=check_intact,
                     stdout=True)
        reference = Side("find -exec sha256sum",
                         lambda home: ["find", installed, "-type", "f", "!", "-name", ".trove-record.json", "-exec",
                                       "sha256sum", "{}", "+"], check=check_sums, stdout=True)
        result = measure_pair(self.runner, f"--verify-installed {key}", trove, reference, self.pairs)
        result["bytes"] = tree_size(directory)
        self.record(f"verify-installed-{key}", result)
        subprocess.run(["rm", "-rf", root], check=True)

    def rollback(self, key, directory, plugin_id):
        """--rollback of an upgraded package, against mv of its directory:
        each run of trovetool swaps the two versions, each mv moves a copy of
        the directory back or forth."""
        root = self.installed_once(f"rollback-{key}", directory)
        newer = self.corpus(f"rollback-{key}-newer")
        subprocess.run(["cp", "-r", directory, newer], check=True)
        with open(os.path.join(newer, "metadata.json"), "r+b") as f:
            text = f.read().replace(b'"Version": "1.0"', b'"Version": "2.0"')
            f.seek(0)
            f.write(text)
            f.truncate()
        home = self.runner.fresh_home()
        self.runner.run(self.tool_argv("--upgrade", newer, "-p", root), home)
        self.runner.discard(home)
        subprocess.run(["rm", "-rf", newer], check=True)

        moved = self.corpus(f"mv-{key}")
        os.makedirs(moved)
        subprocess.run(["cp", "-r", directory, os.path.join(moved, "a")], check=True)
        state = {"here": "a", "there": "b"}

        def mv_argv(home):
            argv = ["mv", os.path.join(moved, state["here"]), os.path.join(moved, state["there"])]
            state["here"], state["there"] = state["there"], state["here"]
            return argv

        def check_rolled(home, out):
            with open(out) as f:
                text = f.read()
            return None if text.startswith("Rolled back ") else f"no rollback: {text!r}"

        trove = Side("trovetool --rollback", lambda home: self.tool_argv("--rollback", plugin_id, "-p", root),
                     check=check_rolled, stdout=True)
        reference = Side("mv", mv_argv)
        self.record(f"rollback-{key}", measure_pair(self.runner, f"--rollback {key}", trove, reference, self.pairs))
        subprocess.run(["rm", "-rf", root, moved], check=True)

    def records(self):
        """What the installed record serves: --verify-installed of the 40 MB
        package and of the package of the most small files, and --rollback of
        the latter."""
        count, size = self.mid_large
        if self.wanted("verify-installed-40MB"):
            directory = self.corpus("package-verify-40MB")
            log("corpus: the 40MB package, to verify")
            make_large_files_package(directory, "org.bench.package40MB", count, size, 800)
            self.verification("40MB", directory, "org.bench.package40MB")
            subprocess.run(["rm", "-rf", directory], check=True)
        files = self.file_counts[-1]
        key = f"files-{files}"
        if self.wanted(f"verify-installed-{key}", f"rollback-{key}"):
            directory = self.corpus(f"records-{key}")
            plugin_id = f"org.bench.files{files}"
            log(f"corpus: a package of {human_count(files)} small files, to verify and roll back")
            make_small_files_package(directory, plugin_id, files)
            if self.wanted(f"verify-installed-{key}"):
                self.verification(key, directory, plugin_id)
            if self.wanted(f"rollback-{key}"):
                self.rollback(key, directory, plugin_id)
            subprocess.run(["rm", "-rf", directory], check=True)
    # ------------------------------------------------------------ jobs

    def jobs(self):
        """What a program that installs through the library sees: the longest
        time its thread goes without a tick of a 10 ms timer while a tar.bz2
        of the 40 MB package installs; and the refusal of a re-install of a
        300 MB tar.bz2, against bsdtar -tf of the archive."""
        if self.wanted("ticks-40MB-tar.bz2"):
            if not self.args.ticks_tool:
                log("  ticks-40MB-tar.bz2: skipped, no --ticks-tool")
            else:
                self.ticks_case()
        if self.wanted("refuse-300MB-tar.bz2"):
            self.refusal_case()

    @staticmethod
    def make_tar_bz2(directory, archive):
        # The metadata first, as --pack writes it: a refusal reads no further.
        subprocess.run(f"tar -C '{directory}' -cf - metadata.json contents | bzip2 -1 > '{archive}'", shell=True,
                       check=True)

    def ticks_case(self):
        directory = self.corpus("package-ticks")
        plugin_id = "org.bench.package40MB"
        count, size = self.mid_large
        log("corpus: the 40MB package, as tar.bz2")
        make_large_files_package(directory, plugin_id, count, size, 800)
        archive = self.corpus("package-ticks.tar.bz2")
        self.make_tar_bz2(directory, archive)
        ticks_tool = os.path.abspath(self.args.ticks_tool)
        gaps, seconds = [], []
        for i in range(self.pairs + 1):
            home = self.runner.fresh_home()
            try:
                os.makedirs(self.root(home))
                out = os.path.join(home, "stdout.txt")
                self.runner.run([ticks_tool, archive, self.root(home)], home, out)
                with open(out) as f:
                    figures = json.load(f)
                if not os.path.isfile(os.path.join(self.root(home), plugin_id, "metadata.json")):
                    raise RuntimeError("trovejobticks: the package is not installed")
            finally:
                self.runner.discard(home)
            # The first run warms the caches, as the pairs' warm-up does.
            if i > 0:
                gaps.append(figures["longest_gap_ms"])
                seconds.append(figures["seconds"])
            log(f"  ticks 40MB tar.bz2: run {i}: longest gap {figures['longest_gap_ms']:.1f} ms, "
                f"{figures['seconds']:.3f} s")
        self.record("ticks-40MB-tar.bz2", {"longest_gap_ms": gaps, "seconds": seconds})
        subprocess.run(["rm", "-rf", directory, archive], check=True)

    def refusal_case(self):
        directory = self.corpus("package-300MB")
        plugin_id = "org.bench.package300MB"
        count, size = self.refused_large
        log("corpus: the 300MB package, as tar.bz2")
        make_large_files_package(directory, plugin_id, count, size, 0)
        archive = self.corpus("package-300MB.tar.bz2")
        self.make_tar_bz2(directory, archive)

        # What an install left, as far as the refusal looks: the package's
        # directory with its metadata.
        def installed(home):
            write(os.path.join(self.root(home), plugin_id, "metadata.json"), metadata_json(plugin_id, 0))

        def check_refused(home, out):
            with open(os.path.join(home, "stderr.txt")) as f:
                text = f.read()
            return None if "already exists" in text else f"not refused as installed: {text!r}"

        trove = Side("trovetool --install (refused)",
                     lambda home: self.tool_argv("--install", archive, "-p", self.root(home)), setup=installed,
                     check=check_refused, expected_code=REFUSED_INSTALL_STATUS)
        reference = Side("bsdtar -tf", lambda home: ["bsdtar", "-tf", archive])
        result = measure_pair(self.runner, "refused re-install 300MB tar.bz2", trove, reference, self.pairs)
        result["bytes"] = os.path.getsize(archive)
        self.record("refuse-300MB-tar.bz2", result)
        subprocess.run(["rm", "-rf", directory, archive], check=True)

    # ------------------------------------------------------------ signatures

    def signatures(self):
        """--verify of the 40 MB package's tar.gz against sha256sum of it, and
        its signed install against the install of the same archive unsigned."""
        if not self.wanted("verify-40MB", "signed-40MB-tar.gz"):
            return
        directory = self.corpus("package-signed")
        plugin_id = "org.bench.package40MB"
        count, size = self.mid_large
        log("corpus: the 40MB package, signed")
        make_large_files_package(directory, plugin_id, count, size, 800)
        stem = self.corpus("signed")
        subprocess.run(f"tar -C '{directory}' -cf - . | gzip -1 > '{stem}.tar.gz'", shell=True, check=True)
        # The same bytes without a signature beside them.
        shutil.copyfile(stem + ".tar.gz", self.corpus("unsigned.tar.gz"))
        public_key, secret_key = self.corpus("bench.pub"), self.corpus("bench.key")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public_key, "-s", secret_key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", secret_key, "-m", stem + ".tar.gz", "-t",
                        f"id={plugin_id} version=1.0"], check=True, stdout=subprocess.DEVNULL)
        archive = stem + ".tar.gz"

        def check_verified(home, out):
            with open(out) as f:
                text = f.read()
            return None if "is signed by the key" in text else f"not verified: {text!r}"

        trove = Side("trovetool --verify", lambda home: self.tool_argv("--verify", archive, "--trusted-key",
                                                                        public_key),
                     check=check_verified, stdout=True)
        reference = Side("sha256sum", lambda home: ["sha256sum", archive])
        if self.wanted("verify-40MB"):
            result = measure_pair(self.runner, "--verify 40MB tar.gz", trove, reference, self.pairs)
            result["bytes"] = os.path.getsize(archive)
            self.record("verify-40MB", result)

        def make_root(home):
            os.makedirs(self.root(home))

        def check_installed(home, out):
            installed = os.path.join(self.root(home), plugin_id, "metadata.json")
            return None if os.path.isfile(installed) else f"{installed} is missing"

        trove = Side("trovetool --install (signed)",
                     lambda home: self.tool_argv("--install", archive, "-p", self.root(home), "--trusted-key",
                                                 public_key),
                     setup=make_root, check=check_installed)
        reference = Side("trovetool --install (unsigned)",
                         lambda home: self.tool_argv("--install", self.corpus("unsigned.tar.gz"), "-p",
                                                     self.root(home)),
                         setup=make_root, check=check_installed)
        if self.wanted("signed-40MB-tar.gz"):
            self.record("signed-40MB-tar.gz", measure_pair(self.runner, "--install signed 40MB tar.gz", trove,
                                                           reference, self.pairs))
        subprocess.run(["rm", "-rf", directory, archive, archive + ".minisig", self.corpus("unsigned.tar.gz")],
                       check=True)

    # ------------------------------------------------------------ the whole run

    def describe_machine(self):
        model = "unknown"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            memory_kib = int(f.readline().split()[1])
        fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", self.work], capture_output=True,
                            text=True).stdout.strip() or "unknown"
        try:
            commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "describe", "--always",
                                     "--dirty"], capture_output=True, text=True).stdout.strip() or "unknown"
        except OSError:
            commit = "unknown"
        self.machine = {
            # The cores this process may run on, which the tools' threads share.
            "cores": len(os.sched_getaffinity(0)),
            "cpu": model,
            "memory_gib": round(memory_kib / MIB, 1),
            "file_system": fs,
            "kernel": platform.release(),
            "commit": commit,
            "date": time.strftime("%Y-%m-%d %H:%M %Z"),
            "load_at_start": [round(x, 1) for x in os.getloadavg()],
            "pairs": self.pairs,
            "short_case_pairs": 3 * self.pairs,
            "short_case_seconds": SHORT_CASE_SECONDS,
            "quick": self.args.quick,
        }

    # ------------------------------------------------------------ fixed costs

    def fixed_costs(self):
        """What every run of the tool pays whatever the package: starting the
        process, and installing a package of one file."""
        if not self.wanted("startup", "one-file-dir"):
            return
        trove = Side("trovetool --version", lambda home: self.tool_argv("--version"))
        reference = Side("cp --version", lambda home: ["cp", "--version"])
        self.record("startup", measure_pair(self.runner, "start-up", trove, reference, self.pairs))

        directory = self.corpus("one-file")
        plugin_id = "org.bench.onefile"
        write(os.path.join(directory, "metadata.json"), metadata_json(plugin_id, 0))

        def make_root(home):
            os.makedirs(self.root(home))

        trove = Side("trovetool --install",
                     lambda home: self.tool_argv("--install", directory, "-p", self.root(home)), setup=make_root)
        reference = Side("cp -r", lambda home: ["cp", "-r", directory, os.path.join(self.root(home), plugin_id)],
                         setup=make_root)
        self.record("one-file-dir", measure_pair(self.runner, "--install one file", trove, reference, self.pairs))

    def run(self):
        self.describe_machine()
        try:
            for case in self.args.cases:
                CASES[case](self)
        finally:
            self.machine["load_at_end"] = [round(x, 1) for x in os.getloadavg()]
            self.save()
            if not self.args.keep:
                subprocess.run(["rm", "-rf", self.work], check=True)


# The groups of cases, in the order a whole run takes them; --cases picks some.
CASES = {
    "fixed": Bench.fixed_costs,
    "listing": Bench.listing,
    "files": Bench.small_files_installs,
    "large": Bench.large_packages,
    "signatures": Bench.signatures,
    "records": Bench.records,
    "jobs": Bench.jobs,
}


# -------------------------------------------------------------------- table


def median(values):
    return statistics.median(values)


def seconds_text(s):
    return f"{s:.3f} s" if s < 10 else f"{s:.1f} s"


def table(document):
    machine = document["machine"]
    results = document["results"]
    rows = []

    def ratio_row(case, key, goal):
        r = results.get(key)
        if not r:
            return
        ours, theirs = median(r["trove"]), median(r["reference"])
        ratio = ours / theirs
        met = "" if goal is None else ("yes" if ratio <= goal else "no")
        rows.append([case, seconds_text(ours), f"{seconds_text(theirs)} ({r['reference_tool']})", f"{ratio:.2f}",
                     "" if goal is None else f"≤ {goal}", met])

    def rss_row(case, key, limit_mib):
        r = results.get(key)
        if not r:
            return
        ours = max(r["trove_rss_kib"]) / 1024
        theirs = max(r["reference_rss_kib"]) / 1024
        rows.append([case, f"{ours:.1f} MiB", f"{theirs:.1f} MiB ({r['reference_tool']})", "",
                     f"< {limit_mib} MiB", "yes" if ours < limit_mib else "no"])

    sizes = sorted(int(k.split("-")[1]) for k in results if k.startswith("list-"))
    for count in sizes:
        goal = 1.0 if count == (sizes[1] if len(sizes) > 1 else None) else None
        ratio_row(f"`--list`, {human_count(count)} packages", f"list-{count}", goal)
    if len(sizes) >= 3:
        mid, top = sizes[1], sizes[2]
        a, b = results[f"list-{mid}"], results[f"list-{top}"]
        ours = median(b["trove"]) / median(a["trove"])
        theirs = median(b["reference"]) / median(a["reference"])
        relative = ours / theirs
        rows.append([f"growth of `--list` from {human_count(mid)} to {human_count(top)}", f"× {ours:.1f}",
                     f"× {theirs:.1f} (find -exec cat)", f"{relative:.2f}", "≤ 1.1", "yes" if relative <= 1.1 else "no"])
        rss_row(f"peak resident size of `--list` at {human_count(top)}", f"list-{top}", 128)

    # The goals of the installs: without syncing against the plain tool,
    # with it against the tool followed by sync -f (0.8 wherever the first
    # has a goal of its own, 1.2 for the 40 MB directory).
    counts = sorted({int(k.split("-")[1]) for k in results if k.startswith("files-")})
    # The goals hold for the largest package of a whole run, not for the
    # largest that a partial run happens to hold.
    top_count = 10000 if machine.get("quick") else 100000
    for files in counts:
        top = files == top_count
        for fmt in ("tar.gz", "zip", "dir"):
            ratio_row(f"`--install`, {human_count(files)} small files, {fmt}", f"files-{files}-{fmt}",
                      0.8 if top else None)
            ratio_row(f"`--install --no-sync`, {human_count(files)} small files, {fmt}",
                      f"files-{files}-{fmt}-nosync", 0.5 if top else None)
    for files in counts:
        ratio_row(f"`--remove`, {human_count(files)} small files", f"remove-{files}", 1.1)
    for key in ("40MB", "1GB"):
        r = results.get(f"hash-{key}")
        if r:
            ratio_row(f"`--hash`, {key} package ({r['bytes'] / MIB:.0f} MiB)", f"hash-{key}", 1.2)
    ratio_row("`--install`, 1GB tar.gz", "1GB-tar.gz", None)
    forms_40mb = (("40MB", "tar.gz", 0.8, 0.7), ("40MB-text", "tar.gz", 0.8, 0.6), ("40MB", "zip", 0.8, 0.35),
                  ("40MB", "dir", 1.2, 1.2), ("40MB", "tar.xz", 0.8, 0.5), ("40MB", "tar.xz-pipe", None, None))
    for key, fmt, synced_goal, goal in forms_40mb:
        ratio_row(f"`--install`, {key} {fmt}", f"{key}-{fmt}", synced_goal)
    for key, fmt, synced_goal, goal in forms_40mb:
        ratio_row(f"`--install --no-sync`, {key} {fmt}", f"{key}-{fmt}-nosync", goal)
    # Memory: the most that any run of an install took, the pool at its
    # largest on this machine's cores. The 1 GB install shares the bound of
    # the others: its write queue and the inflate ahead of it hold up to
    # 22 MiB of blocks in flight, which is what buys its speed.
    rss_row("peak resident size of `--install`, 1GB tar.gz", "1GB-tar.gz", 64)
    for files in (count for count in counts if count == top_count):
        for fmt in ("tar.gz", "zip", "dir"):
            rss_row(f"peak resident size of `--install`, {human_count(files)} small files, {fmt}",
                    f"files-{files}-{fmt}", 64)
    for key, fmt, _, _ in forms_40mb[:-1]:
        rss_row(f"peak resident size of `--install`, {key} {fmt}", f"{key}-{fmt}", 64)
    r = results.get("verify-40MB")
    if r:
        ratio_row(f"`--verify`, 40MB tar.gz ({r['bytes'] / MIB:.0f} MiB)", "verify-40MB", 0.3)
    ratio_row("`--install`, 40MB tar.gz, signed", "signed-40MB-tar.gz", 1.1)
    if "verify-installed-40MB" in results:
        ratio_row(f"`--verify-installed`, 40MB package ({results['verify-installed-40MB']['bytes'] / MIB:.0f} MiB)",
                  "verify-installed-40MB", 1.0)
    for key in sorted((k for k in results if k.startswith("verify-installed-files-")),
                      key=lambda k: int(k.split("-")[3])):
        files = int(key.split("-")[3])
        ratio_row(f"`--verify-installed`, {human_count(files)} small files ({results[key]['bytes'] / MIB:.0f} MiB)",
                  key, 1.0)
    for key in sorted((k for k in results if k.startswith("rollback-files-")), key=lambda k: int(k.split("-")[2])):
        ratio_row(f"`--rollback`, {human_count(int(key.split('-')[2]))} small files", key, None)
    r = results.get("ticks-40MB-tar.bz2")
    if r:
        worst = max(r["longest_gap_ms"])
        rows.append(["longest gap between ticks of a 10 ms timer in the caller's thread, while a 40MB tar.bz2 "
                     "installs", f"{worst:.1f} ms (worst of {len(r['longest_gap_ms'])}; median "
                     f"{median(r['longest_gap_ms']):.1f} ms)", f"install {seconds_text(median(r['seconds']))}", "",
                     "< 50 ms", "yes" if worst < 50 else "no"])
    r = results.get("refuse-300MB-tar.bz2")
    if r:
        ratio_row(f"refused re-install, 300MB tar.bz2 ({r['bytes'] / MIB:.0f} MiB)", "refuse-300MB-tar.bz2", 0.1)
    ratio_row("start-up: `--version`", "startup", None)
    ratio_row("`--install`, a package of one file, dir", "one-file-dir", None)

    header = ["case", "trove (median)", "reference (median)", "ratio", "goal", "met"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    # A tool's own pipe would end the cell.
    lines += ["| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |" for row in rows]
    short_cases = (f" ({machine['short_case_pairs']} for a case whose warm-up takes under "
                   f"{machine['short_case_seconds']:.0f} s)" if "short_case_pairs" in machine else "")
    intro = (f"{machine['cores']} cores ({machine['cpu']}), {machine['memory_gib']} GiB, {machine['file_system']}, "
             f"Linux {machine['kernel']}; trove {machine['commit']}, {machine['date']}; median of {machine['pairs']} "
             f"pairs after a warm-up{short_cases}; load average {machine['load_at_start'][0]} at the start, "
             f"{machine.get('load_at_end', ['?'])[0]} at the end")
    if machine.get("quick"):
        intro += "; QUICK RUN: small corpora, few pairs, not figures to quote"
    return intro + "\n\n" + "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", help="the trovetool to measure")
    parser.add_argument("--work", help="where the temporary corpora go (the file system measured)")
    parser.add_argument("--out", required=True, help="where results.json, table.md and the plot go")
    parser.add_argument("--quick", action="store_true", help="small corpora and three pairs: a check of the command")
    parser.add_argument("--pairs", type=int, default=0, help="pairs per case after the warm-up (default 7)")
    parser.add_argument("--keep", action="store_true", help="keep the corpora")
    parser.add_argument("--ticks-tool", help="the trovejobticks of the same build, for the jobs cases")
    parser.add_argument("--only", default="",
                        help="within those groups, only the cases whose key matches this regular expression "
                             "(such as '^40MB-')")
    parser.add_argument("--table-only", action="store_true", help="print the table of an earlier results.json")
    parser.add_argument("--cases", default=",".join(CASES),
                        help=f"the groups of cases to run, comma-separated (default: all of {','.join(CASES)})")
    args = parser.parse_args()
    args.cases = [case for case in args.cases.split(",") if case]
    unknown = [case for case in args.cases if case not in CASES]
    if unknown:
        parser.error(f"no such cases: {', '.join(unknown)}; there are {', '.join(CASES)}")
    os.makedirs(args.out, exist_ok=True)

    if not args.table_only:
        if not args.tool or not args.work:
            parser.error("--tool and --work are needed to run")
        if not args.quick and args.pairs and args.pairs < 7:
            parser.error("a run to quote takes at least seven pairs")
        Bench(args).run()
    with open(os.path.join(args.out, "results.json")) as f:
        document = json.load(f)
    text = table(document)
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
