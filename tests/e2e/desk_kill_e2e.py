#!/usr/bin/python3
"""The real lendingdesk killed with SIGKILL while a lend waits for the server, then started again.

usage: desk_kill_e2e.py RUN_DIR DESKSERVER POINT_STORE ARTEFACT_DIR [--as-current-user]

The desk runs under Xvfb, driven by xdotool as in desk_e2e.py, against the real deskserver through
a small relay on loopback that holds the lend's write (the request to /insert2) without passing it
on, as a slow network does; once the desk's journal shows the lend in flight the desk is killed
with SIGKILL. Then:

- "written": the relay passes the held write on, late, and the server acts on it;
- "not written": the held write is dropped, as a network that lost it.

The desk is started again on the same run folder, connects, logs in, and the operator, who heard
no cue, scans the reader and the item again. The item has exactly one record, and the journal
entry of the killed lend ends settled (written, or not written and then written by the rescan;
a write that may still arrive is not taken as missing until the desk's silence limit has passed).

As root the desk runs as the unprivileged account of desk_e2e.py (so it cannot write system files),
unless --as-current-user is given.
"""
import os
import shutil
import signal
import socket
import sqlite3
import sys
import threading
import time

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import log, wait_for  # noqa: E402
from desk_e2e import Desk, Server, TABS_TO_LENDING, pick_demo_values, prepare_run_folder  # noqa: E402

SILENCE_LIMIT = 30  # the desk's own limit for a server that says nothing, in seconds


def journal(store, item):
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True, timeout=5)
    try:
        return [r[0] for r in db.execute("SELECT state FROM journal WHERE kind = 'lend' AND item = ? ORDER BY id",
                                         (item,))]
    except sqlite3.OperationalError:  # no journal yet
        return []
    finally:
        db.close()


def records(server, item):
    return server.rows("SELECT 用户速查字段, 状态 FROM jieyue WHERE 项目速查字段 = ? ORDER BY id", (item,))


def sessions(server):
    return server.rows("SELECT count(*) FROM sessions")[0][0]


def log_in(desk, server):
    """Connects (the step before the user name field, which has the focus at start) and logs in."""
    d = desk.display
    d.focus(desk.window)
    before = sessions(server)
    d.key("shift+Tab", "space")
    d.key("ctrl+a")
    d.type("admin\r")
    d.type("demo\r")
    wait_for("the login", lambda: sessions(server) > before)
    d.key(*["ctrl+Tab"] * TABS_TO_LENDING)
    d.idle(desk.window)


def read_message(sock, buffer):
    """One HTTP message (head and Content-Length body) from the socket; None when it closed first."""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(65536)
        if not chunk:
            return None, buffer
        buffer += chunk
    head, rest = buffer.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


class HoldingRelay:
    """Passes each request on to the server on a connection of its own, except the first write to
    /insert2 after hold(): that one is kept, unanswered, until pass_on() or drop()."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.address = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.holding = False
        self.held = None
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def upstream(self, request):
        with socket.create_connection(("127.0.0.1", self.server_port), timeout=30) as server:
            server.sendall(request)
            reply, _ = read_message(server, b"")
            return reply

    def serve(self, client):
        buffer = b""
        try:
            while True:
                request, buffer = read_message(client, buffer)
                if request is None:
                    return
                with self.lock:
                    hold = self.holding and request.startswith(b"POST /insert2 ")
                    if hold:
                        self.holding = False
                        self.held = request
                if hold:
                    while client.recv(65536):  # silent until the desk goes
                        pass
                    return
                reply = self.upstream(request)
                if reply is None:
                    return
                client.sendall(reply)
        except OSError:
            return
        finally:
            client.close()

    def hold(self):
        with self.lock:
            self.holding = True

    def holds(self):
        with self.lock:
            return self.held is not None

    def pass_on(self):
        with self.lock:
            request, self.held = self.held, None
        assert request is not None
        self.upstream(request)

    def close(self):
        self.listener.close()


def scenario(case, run_dir, server_binary, point_store, artefacts, folder, user):
    server = display = desk = None
    try:
        server = Server(server_binary, os.path.join(folder, "server"))
        relay = HoldingRelay(int(server.address.rsplit(":", 1)[1]))
        readers, items = pick_demo_values(server)
        reader, item = readers[0], items[0]
        log(case, "reader", reader, "item", item)
        run, store, home = prepare_run_folder(run_dir, folder, relay.address, point_store, user)
        display = xsession.Display(folder, user)
        desk = Desk(display, user, run, home, os.path.join(run_dir, "lendingdesk"), artefacts)
        log_in(desk, server)

        # The reader is judged; the item is looked up, and its write is held on the way.
        relay.hold()
        display.type(reader + "\r")
        display.type(item + "\r")
        wait_for("the lend in flight in the desk's journal", lambda: journal(store, item) == ["in flight"])
        # The journal marks the write in flight a moment before the request leaves: the desk is
        # killed once the relay holds it, so that the write really is on its way.
        wait_for("the lend's request at the relay", relay.holds)
        assert records(server, item) == [], records(server, item)
        desk.process.send_signal(signal.SIGKILL)
        desk.process.wait(10)
        assert desk.process.returncode == -signal.SIGKILL, desk.process.returncode
        desk = None
        killed_at = time.monotonic()
        log("desk killed with the lend in flight")

        if case == "written":
            relay.pass_on()
            wait_for("the dead desk's write", lambda: len(records(server, item)) == 1)
        else:
            assert records(server, item) == []
        assert journal(store, item) == ["in flight"], journal(store, item)

        # The desk again, on the same run folder; the rescan of the same reader and item.
        desk = Desk(display, user, run, home, os.path.join(run_dir, "lendingdesk"), artefacts)
        log_in(desk, server)
        display.type(reader + "\r")
        display.type(item + "\r")
        display.idle(desk.window)
        if case == "not written":
            # Not there, but the write may still arrive until the silence limit has passed since
            # it was sent: nothing is written yet. After it, the same scan writes the lend.
            assert records(server, item) == [], records(server, item)
            assert journal(store, item) == ["in flight"], journal(store, item)
            time.sleep(max(0.0, SILENCE_LIMIT + 2 - (time.monotonic() - killed_at)))
            display.focus(desk.window)
            display.type(item + "\r")
            wait_for("the lend after the limit", lambda: len(records(server, item)) == 1)
            display.idle(desk.window)
        found = records(server, item)
        assert found == [(reader, "1")], found
        states = journal(store, item)
        expected = ["written"] if case == "written" else ["not written", "written"]
        assert states == expected, states
        desk.screenshot(artefacts, "after-kill-%s.png" % case.replace(" ", "-"))
        desk.close()
        desk = None
        log(case, "passed: one record,", states)
    except BaseException:
        if desk:
            try:
                desk.screenshot(artefacts, "failure-%s.png" % case.replace(" ", "-"))
            except BaseException as error:
                log("no failure screenshot:", error)
            print(open(desk.log).read(), file=sys.stderr)
        raise
    finally:
        if desk and desk.process.poll() is None:
            desk.process.kill()
            desk.process.wait()
        if display:
            display.stop()
        if server:
            server.stop()


def main():
    run_dir, server_binary, point_store, artefacts = sys.argv[1:5]
    user = None if "--as-current-user" in sys.argv[5:] else xsession.desk_user()
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    try:
        for case in ("written", "not written"):
            folder = xsession.scratch_folder("desk-kill-e2e-")
            try:
                scenario(case, run_dir, server_binary, point_store, artefacts, folder, user)
            finally:
                xsession.remove(folder)
    finally:
        if user:
            xsession.remove_desk_user()
    log("passed")


if __name__ == "__main__":
    main()
