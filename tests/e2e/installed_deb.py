#!/usr/bin/python3
"""The desk as a school gets it: cpack builds the desk's package and the demo package, apt-get
installs them, and the installed launcher starts the desk under Xvfb as an unprivileged user, who
gets a working folder of their own.

  1. The desk's package alone: no engine library anywhere. The desk starts, reports the missing
     engine on its console, and lends and takes back by scanner against the reference server.
  2. With the demo package: the simulated reader is the engine the desk loads.
  3. With a school's engine in the machine-wide place: that one is loaded, not the simulated one.
  4. With a library the user placed in the working folder: the launcher keeps it and the desk
     loads it.
  5. A second ordinary user: each user's folder is private (0700) and their store is theirs alone
     (0600), so the second cannot read the first's fingerprint templates, although the homes are
     0755 as useradd makes them; a folder and store an older version left readable are mended at
     the next start (checked before 2).
  6. The desk that has played its cues in 1 ends on SIGTERM within a second.
  7. Purging the packages removes the reader's udev rules file, a conffile of the desk's package.

Both packages pass lintian without an error or a warning (scripts/lint-packages).

Which library the desk loaded is read from the process's memory map (/proc/PID/maps), which names
the file itself, after every link.

usage: installed_deb.py BUILD_DIR SOURCE_DIR ARTEFACT_DIR
Needs root (apt-get); exits 77 (skipped) otherwise, or when a school's engine library already sits
in the machine-wide place. Packages that were not installed before are removed at the end, and so
is the system user the test made.
"""
import glob
import hashlib
import os
import pwd
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desk_e2e  # noqa: E402
import xsession  # noqa: E402
from xsession import log, wait_for  # noqa: E402

DESK = "lendingdesk"
DEMO = "lendingdesk-demo"
LAUNCHER = "/usr/bin/lendingdesk"
DEMO_ENGINE = "/usr/lib/lendingdesk-demo/arm_64/libfpengine.so"
MACHINE_DIR = "/usr/local/lib/lendingdesk"
MACHINE_ENGINE = MACHINE_DIR + "/arm_64/libfpengine.so"
RULES = "/etc/udev/rules.d/90-myusb.rules"
SECOND_USER = "lendingdesk-e2e2"
ENGINE_MISSING = "❌ 设备初始化失败:"  # the console line of a reader connection without a library
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return "install ok installed" in result.stdout


def apt(artefacts, *args):
    with open(os.path.join(artefacts, "apt.log"), "a") as out:
        subprocess.run(["apt-get", "-y", "--no-install-recommends", "--allow-downgrades"] + list(args),
                       check=True, env=APT_ENV, stdout=out, stderr=subprocess.STDOUT)


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True, check=True).stdout


def deb_files(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    return [line.split()[5] for line in listing.splitlines()]


def build_packages(build_dir, source_dir, artefacts):
    for old in glob.glob(os.path.join(build_dir, "lendingdesk*.deb")):
        os.remove(old)
    with open(os.path.join(artefacts, "cpack.log"), "w") as out:
        subprocess.run(["cpack", "-G", "DEB"], cwd=build_dir, check=True, stdout=out, stderr=subprocess.STDOUT)
    desk_debs = glob.glob(os.path.join(build_dir, DESK + "_*.deb"))
    demo_debs = glob.glob(os.path.join(build_dir, DEMO + "_*.deb"))
    assert len(desk_debs) == 1 and len(demo_debs) == 1, (desk_debs, demo_debs)
    desk, demo = desk_debs[0], demo_debs[0]

    depends = deb_field(desk, "Depends")
    log("package", os.path.basename(desk), "depends on:", depends.strip())
    for needed in ("libqt5widgets5", "libqt5charts5", "libqt5printsupport5", "libcurl4", "libsqlite3-0", "libxlsxwriter", "libsdl2-mixer",
                   "libespeak-ng1", "espeak-ng-data", "fonts-wqy-microhei"):
        assert needed in depends, "the desk's package does not depend on " + needed
    recommends = deb_field(desk, "Recommends")
    for wanted in ("pkexec", "qttranslations5-l10n"):
        assert wanted in recommends, "the desk's package does not recommend " + wanted
    files = deb_files(desk)
    for path in ("./usr/bin/lendingdesk", "./usr/lib/lendingdesk/lendingdesk", "./usr/lib/lendingdesk/jyxt.ico",
                 "./usr/lib/lendingdesk/lib/jiechu.mp3", "./usr/share/applications/lendingdesk.desktop",
                 "./usr/share/pixmaps/lendingdesk.png"):
        assert path in files, path + " is not in the desk's package"
    for name in ("libfpengine.so", "fpsim", "deskserver"):
        found = [f for f in files if os.path.basename(f.rstrip("/")) == name]
        assert not found, "the desk's package holds %s" % found
    log("the desk's package holds no engine library, fpsim or deskserver")
    assert "." + RULES in files, RULES + " is not in the desk's package"
    conffiles = subprocess.run(["dpkg-deb", "-I", desk, "conffiles"], capture_output=True, text=True).stdout
    assert conffiles.split() == [RULES], "the desk's conffiles: " + conffiles
    for doc in ("copyright", "changelog.gz", "README.Debian"):
        assert "./usr/share/doc/lendingdesk/" + doc in files, doc + " is not in the desk's package"
    assert "./usr/share/man/man1/lendingdesk.1.gz" in files

    files = deb_files(demo)
    for path in ("." + DEMO_ENGINE, "./usr/bin/fpsim", "./usr/bin/deskserver"):
        assert path in files, path + " is not in the demo package"
    description = deb_field(demo, "Description")
    assert "Simulates a fingerprint reader" in description, description
    assert "lendingdesk (= " in deb_field(demo, "Depends")
    log("package", os.path.basename(demo), "holds", [f for f in files if not f.endswith("/")])
    with open(os.path.join(artefacts, "lintian.log"), "w") as out:
        linted = subprocess.run([os.path.join(source_dir, "scripts", "lint-packages"), desk, demo],
                                stdout=out, stderr=subprocess.STDOUT)
    assert linted.returncode == 0, "lintian: " + open(os.path.join(artefacts, "lintian.log")).read()
    log("lintian: no error and no warning in either package")
    return desk, demo


def loaded_engine(pid):
    """The file of the engine library mapped into the process, or None."""
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            parts = line.split(None, 5)
            if len(parts) == 6 and parts[5].strip().endswith("libfpengine.so"):
                return parts[5].strip()
    return None


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


class InstalledDesk:
    """The installed desk started by its launcher as the desk user, from the desktop's point of view."""

    def __init__(self, display, user, home, artefacts, name, xauthority=None):
        self.display = display
        self.log = os.path.join(artefacts, name + ".log")
        # What a desktop session gives: HOME, no XDG_DATA_HOME, so ~/.local/share is used.
        extra = {"XDG_RUNTIME_DIR": os.path.join(home, "runtime")}
        if xauthority:
            extra["XAUTHORITY"] = xauthority
        env = xsession.desk_environment(display, home, extra)
        self.process = subprocess.Popen(xsession.as_user(user, env, [LAUNCHER]), cwd="/",
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

        def main_window():
            if self.process.poll() is not None:
                raise AssertionError("the installed desk ended at start: " + self.output())
            found = display.windows(self.process.pid)
            return found[0] if len(found) == 1 else None

        # The window is shown after construction, which has connected the reader.
        self.window = wait_for("the installed desk's window", main_window, timeout=40)
        self.display.idle(self.window)
        self.engine = loaded_engine(self.process.pid)
        log(name + ": desk window", self.window, "engine", self.engine)

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as text:
            return text.read()

    def close(self):
        self.display.close_window(self.window)
        self.display.wait_for_box(self.process.pid, self.window, "the close confirmation")
        self.display.key("alt+y")
        assert self.process.wait(15) == 0
        self.process = None

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def mode(path):
    return os.stat(path).st_mode & 0o777


def caught_signals(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16)
    raise AssertionError("no SigCgt for %d" % pid)


def end_by_signal(desk):
    """SIGTERM, as kill, a session's logout and a shutdown send it: the desk must end at once."""
    caught = caught_signals(desk.process.pid)
    assert not caught & (1 << (15 - 1)) and not caught & (1 << (2 - 1)), "the desk catches SIGTERM or SIGINT"
    desk.process.terminate()
    try:
        status = desk.process.wait(1)
    except subprocess.TimeoutExpired:
        raise AssertionError("the desk was still running a second after SIGTERM")
    assert status == -15, status
    desk.process = None


def second_user(home):
    """An ordinary account whose home is 0755, as useradd makes it."""
    subprocess.run(["userdel", SECOND_USER], stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["useradd", "--no-create-home", "--home-dir", home, "--shell", "/usr/sbin/nologin", SECOND_USER],
                   check=True)
    user = pwd.getpwnam(SECOND_USER)
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    os.chmod(home, 0o755)
    xsession.give_to(user, home)
    return user


def can_read(user, path):
    """Whether the user can read the file, or list the folder."""
    command = ["ls", path] if os.path.isdir(path) else ["head", "-c", "1", path]
    result = subprocess.run(xsession.as_user(user, {"PATH": "/usr/bin:/bin"}, command), capture_output=True)
    return result.returncode == 0


def lend_and_return(desk, server, display, store):
    """Connects, logs in, lends one item by scanner and takes it back by scanner."""
    readers, items = desk_e2e.pick_demo_values(server)
    reader, item = readers[0], items[0]
    d = display
    d.focus(desk.window)
    d.key("shift+Tab", "space")  # " 连接初始化 ", the step before the user name field
    d.type("admin\r")
    d.type("demo\r")
    wait_for("the connection and the login", lambda: desk_e2e.store_value(store, "zhancun") == "admin", timeout=30)
    d.key(*["ctrl+Tab"] * desk_e2e.TABS_TO_LENDING)
    d.type(reader + "\r")
    d.type(item + "\r")
    wait_for("the lend", lambda: [r[1] for r in desk_e2e.open_loans(server, reader)] == [item], timeout=30)
    d.key("ctrl+Tab")
    d.type(item + "\r")
    wait_for("the return", lambda: desk_e2e.open_loans(server, reader) == [], timeout=30)
    log("lent and took back", item, "for", reader)


def main():
    build_dir, source_dir, artefacts = sys.argv[1:4]
    if os.geteuid() != 0:
        print("SKIPPED: installing a .deb needs root (CI runs as root)")
        sys.exit(77)
    if os.path.lexists(MACHINE_ENGINE):
        print("SKIPPED: a school's engine library is placed at " + MACHINE_ENGINE)
        sys.exit(77)
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    before = {p: installed(p) for p in (DESK, DEMO)}
    machine_dir_existed = os.path.lexists(MACHINE_DIR)
    rules_before = open(RULES, "rb").read() if os.path.isfile(RULES) else None
    desk_deb, demo_deb = build_packages(build_dir, source_dir, artefacts)
    simulated = os.path.join(build_dir, "run", "lib", "arm_64", "libfpengine.so")

    user = xsession.desk_user()
    folder = xsession.scratch_folder("desk-deb-")
    server = display = desk = None
    try:
        if before[DEMO]:
            apt(artefacts, "remove", DEMO)
        apt(artefacts, "install", desk_deb)
        assert not installed(DEMO) and not os.path.exists(DEMO_ENGINE)
        log("installed", desk_deb)

        server = desk_e2e.Server(os.path.join(build_dir, "tools", "deskserver", "deskserver"),
                                 os.path.join(folder, "server"))
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        work = os.path.join(home, ".local", "share", "lendingdesk")
        store = os.path.join(work, "lib", "dagldb_c.db")
        user_engine = os.path.join(work, "lib", "arm_64", "libfpengine.so")
        subprocess.run(["/usr/bin/python3", os.path.join(source_dir, "scripts", "point-store.py"), store,
                        server.address], check=True)
        xsession.give_to(user, home)
        display = xsession.Display(folder, user)

        # 1. No engine library: the desk starts, says so, and works by scanner.
        desk = InstalledDesk(display, user, home, artefacts, "1-no-engine")
        assert desk.engine is None, desk.engine
        wait_for("the missing engine's console line", lambda: ENGINE_MISSING in desk.output())
        assert "libfpengine.so" in desk.output().split(ENGINE_MISSING, 1)[1].splitlines()[0]
        display.screenshot(os.path.join(artefacts, "1-no-engine.png"), desk.window)
        assert os.stat(store).st_uid == user.pw_uid, "the store does not belong to the desk user"
        for name in ("jyxt.ico", "lib/jiechu.mp3", "lib/kejie.mp3"):
            assert os.path.exists(os.path.join(work, name)), name + " is missing in the working folder"
        assert not os.path.lexists(user_engine)
        assert mode(work) == 0o700 and mode(store) == 0o600, (oct(mode(work)), oct(mode(store)))
        with open("/proc/%d/environ" % desk.process.pid, "rb") as environ:
            tunables = [v for v in environ.read().split(b"\0") if v.startswith(b"GLIBC_TUNABLES=")]
        assert tunables == [b"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"], tunables
        lend_and_return(desk, server, display, store)
        display.screenshot(os.path.join(artefacts, "1-after-return.png"), desk.window)
        # 6. The desk has played its cues (the lend and the return): SIGTERM still ends it.
        end_by_signal(desk)
        desk = None
        log("the desk that played its cues ended on SIGTERM within a second")

        # 5, first half: an older version left the folder 0755 and the store 0644.
        os.chmod(work, 0o755)
        os.chmod(store, 0o644)

        # 2. The demo package: the simulated reader is found.
        apt(artefacts, "install", demo_deb)
        log("installed", demo_deb)
        desk = InstalledDesk(display, user, home, artefacts, "2-demo")
        assert mode(work) == 0o700 and mode(store) == 0o600, (oct(mode(work)), oct(mode(store)))
        log("the older version's 0755 folder and 0644 store are 0700 and 0600 after the next start")
        assert desk.engine == DEMO_ENGINE, desk.engine
        assert ENGINE_MISSING not in desk.output(), desk.output()
        inbox = subprocess.run(xsession.as_user(user, {"PATH": "/usr/bin:/bin", "HOME": home,
                                                       "XDG_RUNTIME_DIR": os.path.join(home, "runtime")},
                                                ["fpsim", "inbox"]), capture_output=True, text=True, check=True)
        assert inbox.stdout.startswith(os.path.join(home, "runtime")), inbox.stdout
        desk.close()

        # 3. A school's engine for the whole machine comes before the simulated one.
        os.makedirs(os.path.dirname(MACHINE_ENGINE), exist_ok=True)
        shutil.copy(simulated, MACHINE_ENGINE)
        desk = InstalledDesk(display, user, home, artefacts, "3-machine-engine")
        assert desk.engine == MACHINE_ENGINE, desk.engine
        assert ENGINE_MISSING not in desk.output(), desk.output()
        desk.close()

        # 4. A library the user placed in the working folder is kept and used.
        os.remove(user_engine)  # the launcher's link to the machine's engine
        shutil.copy(simulated, user_engine)
        xsession.give_to(user, user_engine)
        placed = (os.lstat(user_engine).st_ino, digest(user_engine))
        desk = InstalledDesk(display, user, home, artefacts, "4-user-engine")
        assert desk.engine == user_engine, desk.engine
        desk.close()
        desk = None
        assert not os.path.islink(user_engine) and (os.lstat(user_engine).st_ino, digest(user_engine)) == placed, \
            "the launcher replaced the library the user placed"

        # 5. A second ordinary user on the same machine.
        other_home = os.path.join(folder, "home2")
        other = second_user(other_home)
        other_work = os.path.join(other_home, ".local", "share", "lendingdesk")
        other_store = os.path.join(other_work, "lib", "dagldb_c.db")
        os.chmod(home, 0o755)
        other_auth = os.path.join(other_home, "xauthority")  # the display's cookie, for this user too
        shutil.copy(display.auth, other_auth)
        os.chown(other_auth, other.pw_uid, other.pw_gid)
        desk = InstalledDesk(display, other, other_home, artefacts, "5-second-user", other_auth)
        wait_for("the second user's store", lambda: os.path.exists(other_store))
        desk.close()
        desk = None
        assert os.stat(other_store).st_uid == other.pw_uid
        assert mode(other_work) == 0o700 and mode(other_store) == 0o600
        assert can_read(user, store) and can_read(other, other_store), "a user cannot read their own store"
        assert not can_read(other, store) and not can_read(other, work), "the second user reads the first's store"
        assert not can_read(user, other_store) and not can_read(user, other_work)
        log("neither user can read the other's folder or store (homes 0755)")

        # 7. Purge: the reader's rules file goes with the package.
        if not before[DESK] and not before[DEMO]:
            assert open(RULES).read() == open(os.path.join(source_dir, "packaging", "90-myusb.rules")).read()
            apt(artefacts, "purge", DEMO, DESK)
            assert not os.path.lexists(RULES), RULES + " outlived the purge"
            log("purged both packages;", RULES, "is gone")
        log("passed")
    except BaseException:
        if desk:
            print(desk.output(), file=sys.stderr)
        raise
    finally:
        if desk:
            desk.kill()
        if display:
            display.stop()
        if server:
            server.stop()
        xsession.remove(folder)
        if not machine_dir_existed:
            shutil.rmtree(MACHINE_DIR, ignore_errors=True)
        remove = [p for p in (DEMO, DESK) if not before[p] and installed(p)]
        if remove:
            subprocess.run(["apt-get", "purge", "-y"] + remove, env=APT_ENV, stdout=subprocess.DEVNULL, check=False)
        xsession.remove_desk_user()
        subprocess.run(["userdel", SECOND_USER], stderr=subprocess.DEVNULL, check=False)
        if rules_before is not None and not os.path.exists(RULES):
            with open(RULES, "wb") as out:
                out.write(rules_before)


if __name__ == "__main__":
    main()
