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


def build_packages(build_dir, artefacts):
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
    for needed in ("libqt5widgets5", "libcurl4", "libsqlite3-0", "libxlsxwriter", "libsdl2-mixer",
                   "libespeak-ng1", "espeak-ng-data", "fonts-wqy-microhei"):
        assert needed in depends, "the desk's package does not depend on " + needed
    files = deb_files(desk)
    for path in ("./usr/bin/lendingdesk", "./usr/lib/lendingdesk/lendingdesk", "./usr/lib/lendingdesk/jyxt.ico",
                 "./usr/lib/lendingdesk/lib/jiechu.mp3", "./usr/share/applications/lendingdesk.desktop",
                 "./usr/share/pixmaps/lendingdesk.png"):
        assert path in files, path + " is not in the desk's package"
    for name in ("libfpengine.so", "fpsim", "deskserver"):
        found = [f for f in files if os.path.basename(f.rstrip("/")) == name]
        assert not found, "the desk's package holds %s" % found
    log("the desk's package holds no engine library, fpsim or deskserver")

    files = deb_files(demo)
    for path in ("." + DEMO_ENGINE, "./usr/bin/fpsim", "./usr/bin/deskserver"):
        assert path in files, path + " is not in the demo package"
    description = deb_field(demo, "Description")
    assert "Simulates a fingerprint reader" in description, description
    assert "lendingdesk (= " in deb_field(demo, "Depends")
    log("package", os.path.basename(demo), "holds", [f for f in files if not f.endswith("/")])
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

    def __init__(self, display, user, home, artefacts, name):
        self.display = display
        self.log = os.path.join(artefacts, name + ".log")
        # What a desktop session gives: HOME, no XDG_DATA_HOME, so ~/.local/share is used.
        env = xsession.desk_environment(display, home, {"XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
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
    desk_deb, demo_deb = build_packages(build_dir, artefacts)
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
        lend_and_return(desk, server, display, store)
        display.screenshot(os.path.join(artefacts, "1-after-return.png"), desk.window)
        desk.close()

        # 2. The demo package: the simulated reader is found.
        apt(artefacts, "install", demo_deb)
        log("installed", demo_deb)
        desk = InstalledDesk(display, user, home, artefacts, "2-demo")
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
            subprocess.run(["apt-get", "remove", "-y"] + remove, env=APT_ENV, stdout=subprocess.DEVNULL, check=False)
        xsession.remove_desk_user()


if __name__ == "__main__":
    main()
