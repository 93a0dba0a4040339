#!/usr/bin/python3
"""The launcher (packaging/lendingdesk.sh) in a fake installation tree: where it runs the desk, which
engine library it lets the desk find, and that it never replaces a library the user placed.

usage: launcher_test.py LAUNCHER
Runs as any user; the machine-wide place (/usr/local/lib/lendingdesk) is covered by
e2e_installed_deb, which needs root. Exits 77 (skipped) when a school's engine is placed there,
because the launcher would rightly prefer it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

MACHINE_ENGINE = "/usr/local/lib/lendingdesk/arm_64/libfpengine.so"

# The stand-in program reports where it ran, what the engine path resolves to, and its arguments.
FAKE_DESK = """#!/bin/sh
echo "cwd=$(pwd)"
if [ -e lib/arm_64/libfpengine.so ]; then echo "engine=$(readlink -f lib/arm_64/libfpengine.so)"; else echo engine=; fi
echo "args=$*"
"""


class Tree:
    def __init__(self, launcher):
        self.root = tempfile.mkdtemp(prefix="launcher-test-")
        self.prefix = os.path.join(self.root, "usr")
        self.shipped = os.path.join(self.prefix, "lib", "lendingdesk")
        self.demo = os.path.join(self.prefix, "lib", "lendingdesk-demo", "arm_64", "libfpengine.so")
        self.home = os.path.join(self.root, "home")
        self.work = os.path.join(self.home, ".local", "share", "lendingdesk")
        self.engine = os.path.join(self.work, "lib", "arm_64", "libfpengine.so")
        os.makedirs(os.path.join(self.prefix, "bin"))
        os.makedirs(os.path.join(self.shipped, "lib"))
        os.makedirs(self.home)
        self.launcher = os.path.join(self.prefix, "bin", "lendingdesk")
        shutil.copy(launcher, self.launcher)
        program = os.path.join(self.shipped, "lendingdesk")
        with open(program, "w") as out:
            out.write(FAKE_DESK)
        os.chmod(program, 0o755)
        for name in ("jyxt.ico", "lib/jiechu.mp3", "lib/kejie.mp3"):
            open(os.path.join(self.shipped, name), "w").close()

    def install_demo(self, present=True):
        if present:
            os.makedirs(os.path.dirname(self.demo), exist_ok=True)
            with open(self.demo, "w") as out:
                out.write("simulated engine")
        elif os.path.exists(self.demo):
            os.remove(self.demo)

    def run(self, *args):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home}
        return subprocess.run([self.launcher] + list(args), env=env, cwd="/", capture_output=True, text=True)

    def start(self, *args):
        result = self.run(*args)
        assert result.returncode == 0, result.stderr
        return dict(line.split("=", 1) for line in result.stdout.splitlines())

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what, flush=True)


def fresh_user_without_engine(tree):
    seen = tree.start("-x", "two words")
    check(seen["cwd"] == tree.work, "the desk runs in the user's working folder")
    check(seen["args"] == "-x two words", "arguments reach the desk")
    check(seen["engine"] == "", "without any engine library the desk finds none")
    check(os.path.isdir(os.path.join(tree.work, "lib", "arm_64")), "lib/arm_64 is a folder the user can fill")
    for name in ("jyxt.ico", "lib/jiechu.mp3", "lib/kejie.mp3"):
        check(os.path.realpath(os.path.join(tree.work, name)) == os.path.join(tree.shipped, name),
              name + " is linked to the shipped file")


def demo_comes_and_goes(tree):
    tree.install_demo()
    check(tree.start()["engine"] == tree.demo, "with the demo package the simulated reader is found")
    tree.install_demo(False)
    check(tree.start()["engine"] == "" and not os.path.lexists(tree.engine),
          "once the demo package is gone its link goes too")


def user_library_is_kept(tree):
    tree.install_demo()
    os.makedirs(os.path.dirname(tree.engine))
    with open(tree.engine, "wb") as out:
        out.write(b"the vendor's engine")
    before = os.stat(tree.engine)
    for _ in range(2):
        check(tree.start()["engine"] == tree.engine, "the user's own library is the one found")
    after = os.lstat(tree.engine)
    check(not os.path.islink(tree.engine) and (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
          and open(tree.engine, "rb").read() == b"the vendor's engine", "the user's own library is untouched")


def user_link_is_kept(tree):
    tree.install_demo()
    elsewhere = os.path.join(tree.root, "vendor", "libfpengine.so")
    os.makedirs(os.path.join(tree.work, "lib", "arm_64"))
    os.symlink(elsewhere, tree.engine)
    check(tree.start()["engine"] == "" and os.readlink(tree.engine) == elsewhere,
          "a link of the user's own stays, even while its target is missing")
    os.makedirs(os.path.dirname(elsewhere))
    open(elsewhere, "w").close()
    check(tree.start()["engine"] == elsewhere, "and is used once its target is there")


def folder_link_of_earlier_versions_is_replaced(tree):
    tree.install_demo()
    os.makedirs(os.path.join(tree.work, "lib"))
    os.symlink(os.path.join(tree.shipped, "lib", "arm_64"), os.path.join(tree.work, "lib", "arm_64"))
    check(tree.start()["engine"] == tree.demo, "an earlier version's link to the package's engine folder is replaced")
    check(not os.path.islink(os.path.join(tree.work, "lib", "arm_64")), "lib/arm_64 is now a folder")


def users_own_folder_link_is_kept(tree):
    tree.install_demo()
    vendor = os.path.join(tree.root, "vendor")
    os.makedirs(vendor)
    with open(os.path.join(vendor, "libfpengine.so"), "w") as out:
        out.write("vendor")
    os.makedirs(os.path.join(tree.work, "lib"))
    os.symlink(vendor, os.path.join(tree.work, "lib", "arm_64"))
    check(tree.start()["engine"] == os.path.join(vendor, "libfpengine.so"),
          "a folder link of the user's own is kept and its library found")
    check(os.listdir(vendor) == ["libfpengine.so"], "nothing was added to the user's folder")


def mode(path):
    return os.stat(path).st_mode & 0o777


def working_folder_is_private(tree):
    old = os.umask(0o022)
    try:
        tree.start()
        check(mode(tree.work) == 0o700, "a new working folder is private (0700) whatever the umask")
        check(mode(os.path.dirname(tree.work)) == 0o755, "the folders above it keep the umask's mode")
        os.chmod(tree.work, 0o755)  # as an earlier version made it
        tree.start()
        check(mode(tree.work) == 0o700, "an existing working folder is made private at the next start")
    finally:
        os.umask(old)


def a_folder_of_another_user_is_reported(tree):
    if os.geteuid() != 0:
        print("-- skipped: needs root to give the folder to another user", flush=True)
        return
    os.makedirs(tree.work)
    os.chown(tree.work, 65534, 65534)  # as when the set-up was run as root for another user
    result = tree.run()  # root runs it here; the folder is nobody's, so not root's either
    check(result.returncode != 0, "the launcher fails for a folder that is not the user's")
    check("belongs to another user" in result.stderr and "chown" in result.stderr,
          "and says whose it is and what to do: " + result.stderr.strip())
    check("cwd=" not in result.stdout, "the desk is not started")


def main():
    launcher = sys.argv[1]
    if os.path.lexists(MACHINE_ENGINE):
        print("SKIPPED: an engine library is placed at " + MACHINE_ENGINE)
        sys.exit(77)
    for case in (fresh_user_without_engine, demo_comes_and_goes, user_library_is_kept, user_link_is_kept,
                 folder_link_of_earlier_versions_is_replaced, users_own_folder_link_is_kept,
                 working_folder_is_private, a_folder_of_another_user_is_reported):
        tree = Tree(launcher)
        try:
            print("--", case.__name__, flush=True)
            case(tree)
        finally:
            tree.remove()


if __name__ == "__main__":
    main()
