#!/usr/bin/python3
"""The desk as a newcomer gets it: cpack builds the .deb, apt-get installs it, and the installed
launcher starts the desk under Xvfb as an unprivileged user, who gets a working folder of their own.

usage: installed_deb.py BUILD_DIR ARTEFACT_DIR
Needs root (apt-get); exits 77 (skipped) otherwise. The package is removed again at the end unless
it was installed before.
"""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import log, wait_for  # noqa: E402

PACKAGE = "lendingdesk"
LAUNCHER = "/usr/bin/lendingdesk"


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return "install ok installed" in result.stdout


def build_package(build_dir, artefacts):
    for old in glob.glob(os.path.join(build_dir, PACKAGE + "_*.deb")):
        os.remove(old)
    with open(os.path.join(artefacts, "cpack.log"), "w") as out:
        subprocess.run(["cpack", "-G", "DEB"], cwd=build_dir, check=True, stdout=out, stderr=subprocess.STDOUT)
    debs = glob.glob(os.path.join(build_dir, PACKAGE + "_*.deb"))
    assert len(debs) == 1, debs
    deb = debs[0]
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True, check=True).stdout
    log("package", os.path.basename(deb), "depends on:", fields.strip())
    for needed in ("libqt5widgets5", "libcurl4", "libsqlite3-0", "libxlsxwriter", "libsdl2-mixer",
                   "libespeak-ng1", "espeak-ng-data", "fonts-wqy-microhei"):
        assert needed in fields, "the package does not depend on " + needed
    contents = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    for path in ("./usr/bin/lendingdesk", "./usr/lib/lendingdesk/lendingdesk", "./usr/lib/lendingdesk/jyxt.ico",
                 "./usr/lib/lendingdesk/lib/jiechu.mp3", "./usr/share/applications/lendingdesk.desktop",
                 "./usr/share/pixmaps/lendingdesk.png"):
        assert path in contents, path + " is not in the package"
    return deb


def main():
    build_dir, artefacts = sys.argv[1:3]
    if os.geteuid() != 0:
        print("SKIPPED: installing a .deb needs root (CI runs as root)")
        sys.exit(77)
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    was_installed = installed()
    deb = build_package(build_dir, artefacts)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    with open(os.path.join(artefacts, "apt.log"), "w") as out:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "--allow-downgrades", deb],
                       check=True, env=env, stdout=out, stderr=subprocess.STDOUT)
    log("installed", deb)

    user = xsession.desk_user()
    folder = xsession.scratch_folder("desk-deb-")
    display = desk = None
    try:
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        xsession.give_to(user, home)
        display = xsession.Display(folder, user)
        desk_log = os.path.join(artefacts, "desk.log")
        # What a desktop session gives: HOME, no XDG_DATA_HOME, so ~/.local/share is used.
        env = xsession.desk_environment(display, home, {"XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
        desk = subprocess.Popen(xsession.as_user(user, env, [LAUNCHER]), cwd="/",
                                stdout=open(desk_log, "w"), stderr=subprocess.STDOUT)

        def main_window():
            if desk.poll() is not None:
                raise AssertionError("the installed desk ended at start: " + open(desk_log).read())
            found = display.windows(desk.pid)
            return found[0] if len(found) == 1 else None

        window = wait_for("the installed desk's window", main_window, timeout=30)
        display.screenshot(os.path.join(artefacts, "installed-desk.png"), window)

        work = os.path.join(home, ".local", "share", "lendingdesk")
        store = os.path.join(work, "lib", "dagldb_c.db")
        assert os.stat(store).st_uid == user.pw_uid, "the store does not belong to the desk user"
        db = sqlite3.connect(store)
        assert db.execute("SELECT count(*) FROM xinxi").fetchone()[0] == 1
        db.close()
        for name in ("jyxt.ico", "lib/jiechu.mp3", "lib/kejie.mp3"):
            assert os.path.exists(os.path.join(work, name)), name + " is missing in the working folder"
        log("working folder", work, sorted(os.listdir(os.path.join(work, "lib"))))

        display.close_window(window)
        display.wait_for_box(desk.pid, window, "the close confirmation")
        display.key("alt+y")
        assert desk.wait(15) == 0
        desk = None
        log("passed")
    except BaseException:
        if desk:
            print(open(os.path.join(artefacts, "desk.log")).read(), file=sys.stderr)
        raise
    finally:
        if desk and desk.poll() is None:
            desk.kill()
            desk.wait()
        if display:
            display.stop()
        xsession.remove(folder)
        if not was_installed:
            subprocess.run(["apt-get", "remove", "-y", PACKAGE], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                           stdout=subprocess.DEVNULL, check=False)


if __name__ == "__main__":
    main()
