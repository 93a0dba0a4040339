#!/usr/bin/python3
"""The window on the screens schools have, under a real X server (Xvfb, one per screen).

usage: screens_test.py SCREEN_PROBE LENDINGDESK

For each screen size and scale factor: the real program starts, and its window must lie inside the
screen (read from outside with xdotool); then screen_probe starts the same window against the
reference server and checks the frame, the " 登录 " tab and " 用户退出 " against the screen's
available area, and that scrolling the records page reaches the export button (see screen_probe.cpp).
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xsession  # noqa: E402
from xsession import log, wait_for  # noqa: E402

# (width, height, QT_SCALE_FACTOR)
SCREENS = [
    (1280, 1024, None), (1366, 768, None), (1440, 900, None), (1600, 900, None), (1920, 1080, None),
    (1024, 768, None), (800, 600, None),  # smaller than the form: the pages scroll
    (2560, 1440, "1.5"), (2560, 1440, "2"), (3840, 2160, "1.5"), (3840, 2160, "2"),
]


def program_window(display, program, folder, scale):
    """Starts the real program in a run folder of its own; returns its window's geometry."""
    run = os.path.join(folder, "run")
    os.makedirs(os.path.join(run, "lib"), exist_ok=True)
    env = xsession.desk_environment(display, folder, {"XDG_RUNTIME_DIR": folder})
    if scale:
        env["QT_SCALE_FACTOR"] = scale
    desk_log = open(os.path.join(folder, "desk.log"), "w")
    process = subprocess.Popen(xsession.as_user(None, env, [program]), cwd=run, stdout=desk_log,
                               stderr=subprocess.STDOUT)
    try:
        def window():
            if process.poll() is not None:
                raise AssertionError("the program ended at start: " + open(desk_log.name).read())
            found = display.windows(process.pid)
            return found[0] if found else None

        geometry = display.geometry(wait_for("the program's window", window, timeout=30))
        display.idle(window())
        return display.geometry(window()) or geometry
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    probe, program = sys.argv[1:3]
    failed = []
    for width, height, scale in SCREENS:
        name = "%dx%d%s" % (width, height, " at scale " + scale if scale else "")
        folder = xsession.scratch_folder("desk-screens-")
        display = None
        try:
            display = xsession.Display(folder, None, size="%dx%dx24" % (width, height))
            g = program_window(display, program, folder, scale)
            log(name, "program window", g)
            if not (g["X"] >= 0 and g["Y"] >= 0 and g["X"] + g["WIDTH"] <= width and g["Y"] + g["HEIGHT"] <= height):
                failed.append("%s: the program's window %s is not inside the screen" % (name, g))
            env = dict(display.env, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy", XDG_RUNTIME_DIR=folder)
            env.pop("QT_SCALE_FACTOR", None)
            if scale:
                env["QT_SCALE_FACTOR"] = scale
            result = subprocess.run([probe, scale or "1"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, timeout=120)
            for line in result.stdout.splitlines():
                if not line.startswith("QStandardPaths"):
                    log(name, line)
            if result.returncode != 0:
                failed.append("%s: screen_probe failed (%d)" % (name, result.returncode))
        finally:
            if display:
                display.stop()
            xsession.remove(folder)
    for failure in failed:
        log("FAIL", failure)
    if failed:
        sys.exit(1)
    log("passed on", len(SCREENS), "screens")


if __name__ == "__main__":
    main()
