"""Shared pieces of the end-to-end tests: an Xvfb display, an unprivileged desk user, xdotool
input, screenshots, closing a window the way a window manager would, and polling."""
import ctypes
import ctypes.util
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import time

DESK_USER = "lendingdesk-e2e"


def log(*parts):
    print("[e2e %7.2f]" % (time.monotonic() - _started), *parts, flush=True)


_started = time.monotonic()


def wait_for(what, check, timeout=20.0, interval=0.05):
    """Polls check() until it returns something true; fails the test after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def desk_user():
    """The unprivileged account the desk runs as; created (system user, no login) when missing."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam(DESK_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", DESK_USER], check=True)
        return pwd.getpwnam(DESK_USER)


def remove_desk_user():
    """Removes the account desk_user() made; the tests leave no system user behind. Its processes
    must have ended (the tests wait for every program they start)."""
    if os.geteuid() != 0:
        return
    try:
        pwd.getpwnam(DESK_USER)
    except KeyError:
        return
    # A run that failed may leave a program of the account behind (one stuck before it could be
    # waited for); it must not make the account outlive the test, nor the next run fail on it.
    subprocess.run(["pkill", "-KILL", "-u", DESK_USER], check=False)
    def running():  # an ended program that its parent has not yet waited for does not count
        states = subprocess.run(["ps", "-u", DESK_USER, "-o", "stat="], stdout=subprocess.PIPE, text=True).stdout
        return [state for state in states.split() if not state.startswith("Z")]

    wait_for("the desk user's programs to end", lambda: not running(), timeout=10)
    subprocess.run(["userdel", DESK_USER], check=True)
    log("removed the system user", DESK_USER)


def give_to(user, *paths):
    for path in paths:
        for root, dirs, files in os.walk(path):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)


class ClientMessage(ctypes.Structure):
    """XClientMessageEvent, padded to the size of XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


# Xlib's own error handler ends the process on any X error, so no cleanup (finally blocks, the
# Xvfb and the desk user's programs) would run: errors are kept here instead, and the request that
# caused one raises AssertionError (see Display._check_x_errors).
_x_errors = []
_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


def _keep_x_error(display, event):
    error = event.contents
    _x_errors.append((error.error_code, error.request_code, error.resourceid))
    return 0


_x_error_handler = _XErrorHandler(_keep_x_error)


class Display:
    """A private Xvfb on a free display number, reachable only through a cookie.

    It never resets (-noreset): by default an X server resets when its last client leaves, and a
    client that connects during the reset is turned away ("could not connect to display"). The
    tests kill the desk, often the only client, and start it again at once.
    """

    def __init__(self, folder, user, size="1280x800x24"):
        self.auth = os.path.join(folder, "xauthority")
        open(self.auth, "w").close()
        cookie = secrets.token_hex(16)
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-auth", self.auth, "-nolisten", "tcp", "-screen", "0", size,
             "-nocursor", "-noreset"], pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=open(
                os.path.join(folder, "xvfb.log"), "w"))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise AssertionError("Xvfb did not start; see xvfb.log")
                number += chunk
        self.name = ":" + number.decode().strip()
        subprocess.run(["xauth", "-q", "-f", self.auth, "add", self.name, ".", cookie], check=True)
        if user:
            os.chown(self.auth, user.pw_uid, user.pw_gid)
        self.env = dict(os.environ, DISPLAY=self.name, XAUTHORITY=self.auth)
        log("Xvfb on display", self.name)

    def run(self, *args, check=True, capture=True):
        result = subprocess.run(list(args), env=self.env, check=False, text=True,
                                stdout=subprocess.PIPE if capture else None, stderr=subprocess.PIPE)
        if check and result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(args), result.returncode, result.stderr))
        return result.stdout if capture else ""

    def windows(self, pid):
        out = self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(w) for w in out.split()]

    def wait_for_box(self, pid, main, what, exclude=(), timeout=15):
        """A new window of the program (a box or dialog besides its main window), once it can take
        keys. A box is mapped a moment before the program moves the keyboard focus to it; keys
        sent in between reach the blocked main window and are lost."""
        box = wait_for(what, lambda: [w for w in self.windows(pid) if w != main and w not in exclude],
                       timeout=timeout)[0]
        wait_for("the keyboard focus on " + what, lambda: self.focused() == box, timeout=timeout)
        self.idle(main)
        return box

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window))

    def focused(self):
        """The window holding the keyboard focus (None when it cannot be read)."""
        out = self.run("xdotool", "getwindowfocus", "-f", check=False).strip()
        return int(out) if out.isdigit() else None

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "30", *keys)

    def type(self, text, delay=12):
        """Types text as a keyboard wedge scanner does; a newline is the Return key."""
        self.run("xdotool", "type", "--delay", str(delay), text)

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def screenshot(self, path, window="root", settle=1.0):
        """Saves a PNG of the window once it has stopped changing (two equal captures in a row),
        so a picture taken right after a step shows the step's painting finished."""
        end = time.monotonic() + settle
        previous = None
        while True:
            image = subprocess.run(["import", "-window", str(window), "-define", "png:exclude-chunks=date,time",
                                    "png:-"], env=self.env, check=True, stdout=subprocess.PIPE).stdout
            if image == previous or time.monotonic() > end:
                break
            previous = image
            time.sleep(0.05)
        with open(path, "wb") as out:
            out.write(image)
        log("screenshot", path)
        return path

    def _x11(self):
        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XSetErrorHandler.restype = ctypes.c_void_p
        x11.XSetErrorHandler.argtypes = [_XErrorHandler]
        x11.XSetErrorHandler(_x_error_handler)
        os.environ["XAUTHORITY"] = self.auth
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise AssertionError("cannot open display " + self.name)
        return x11, display

    def _send_protocol(self, x11, display, window, protocol, token=0):
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, protocol, 0)
        event.data[1] = token  # a timestamp; CurrentTime (0) for WM_DELETE_WINDOW
        event.data[2] = window
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        x11.XSync(display, 0)  # the server's answer, with any error, is in before this returns
        self._check_x_errors("sending %s to window 0x%x" % (protocol.decode(), window))

    @staticmethod
    def _check_x_errors(what):
        if _x_errors:
            errors = ", ".join("error %d on request %d (resource 0x%x)" % e for e in _x_errors)
            del _x_errors[:]
            raise AssertionError("X error while %s: %s" % (what, errors))

    def idle(self, window, timeout=20.0):
        """Waits until the desk's event loop has worked through everything sent to it so far.
        The window manager's _NET_WM_PING is answered by the event loop itself, so the answer
        comes only when no handler is running. Two pings in a row: input that arrived together
        with the first one is handled before the second is read."""
        x11, display = self._x11()
        try:
            root = x11.XDefaultRootWindow(display)
            x11.XSelectInput(display, root, 1 << 17)  # StructureNotifyMask: the answers go to the root
            ping = x11.XInternAtom(display, b"_NET_WM_PING", 0)
            for token in (1, 2):
                self._send_protocol(x11, display, window, b"_NET_WM_PING", token)
                end = time.monotonic() + timeout
                answered = False
                while not answered:
                    while x11.XPending(display):
                        event = ClientMessage()
                        x11.XNextEvent(display, ctypes.byref(event))
                        if event.type == 33 and event.data[0] == ping and event.data[1] == token:
                            answered = True
                    if not answered:
                        if time.monotonic() > end:
                            raise AssertionError("the desk did not become idle")
                        time.sleep(0.01)
        finally:
            x11.XCloseDisplay(display)

    def close_window(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when its close button is pressed."""
        x11, display = self._x11()
        try:
            self._send_protocol(x11, display, window, b"WM_DELETE_WINDOW")
        finally:
            x11.XCloseDisplay(display)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def as_user(user, env, command):
    """The command line that runs command as the unprivileged user (no groups, fresh environment)."""
    if user is None:
        return ["env", "-i"] + ["%s=%s" % kv for kv in env.items()] + command
    return (["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid), "--clear-groups", "--",
             "env", "-i"] + ["%s=%s" % kv for kv in env.items()] + command)


def desk_environment(display, home, extra=None):
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": home,
        "DISPLAY": display.name,
        "XAUTHORITY": display.auth,
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
        "SDL_AUDIODRIVER": "dummy",
    }
    # A sanitized build (scripts/sanitize) reads its options and suppression files from these, and
    # its desk skips the X11 plugin's OpenGL probe.
    env.update({k: v for k, v in os.environ.items()
                if k in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "QT_XCB_GL_INTEGRATION")})
    env.update(extra or {})
    return env


def scratch_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    return folder


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
