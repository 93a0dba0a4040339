#!/usr/bin/python3
"""The whole desk end to end: the real lendingdesk under Xvfb, run as an unprivileged user and driven
only by xdotool keystrokes and clicks from outside, against the real deskserver with fresh demo data.

usage: desk_e2e.py RUN_DIR DESKSERVER POINT_STORE ARTEFACT_DIR

How widgets are reached: through the desk's own focus moves wherever it makes them (the user name
field at start and after connecting, the scan field of each tab when Ctrl+Tab switches tabs, the
item field after a reader, the reader field after a lend), and Shift+Tab for the one step from the
user name field back to " 连接初始化 ". Two buttons of the records tab have no keyboard path that
does not pass through date editors (Tab walks their sections): " 查询 " (all records) and the export
button are clicked at their place in the window, which Qt lays out the same way for the window's
fixed size and fonts. Every click is checked by its effect (the query through the exported rows,
the export through the question box that must appear), so a moved button fails loudly.
"""
import os
import shutil
import sqlite3
import subprocess
import sys

sys.dont_write_bytecode = True  # keeps the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import log, wait_for  # noqa: E402

import openpyxl  # noqa: E402

# Places in the window, from its top-left corner, with the window's own font (the window starts at
# the form's 1230 x 663 and lies inside the 1280 px screen; screen_probe prints these places).
NO_FIELD_QUERY_BUTTON = (505, 346)  # btNoZDSel " 查询 "
EXPORT_BUTTON = (1135, 470)  # btDaochuJl "查询结果输出为xlsx"
WINDOW_SIZE = (1230, 663)
TABS_TO_LENDING = 5  # login 0 -> lending 5; admin has the placeholder tabs 1 to 4 enabled
USB_RULES = "/etc/udev/rules.d/90-myusb.rules"


class Server:
    def __init__(self, binary, folder):
        os.makedirs(folder)
        self.db = os.path.join(folder, "demo.db")
        self.log = os.path.join(folder, "server.log")
        self.process = subprocess.Popen(
            [binary, "--db", self.db, "--static", os.path.join(folder, "static"), "--demo", "--listen",
             "127.0.0.1:0"], stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

        def address():
            if self.process.poll() is not None:
                raise AssertionError("deskserver ended: " + open(self.log).read())
            for line in open(self.log):
                if line.startswith("listening on "):
                    return line.split()[-1]
            return None

        self.address = wait_for("deskserver to listen", address, timeout=30)
        log("deskserver at", self.address)

    def rows(self, sql, params=()):
        db = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True, timeout=5)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def pick_demo_values(server):
    """Two students who may borrow and three items that are free and have codes of their own."""
    readers = [r[0] for r in server.rows(
        "SELECT 编号 FROM users u WHERE 有效 = '1' AND 权限 = 1 AND 类别 = '学生' AND NOT EXISTS "
        "(SELECT 1 FROM jieyue j WHERE j.用户速查字段 = u.编号 AND j.状态 = '1') ORDER BY 编号 LIMIT 2")]
    items = [r[0] for r in server.rows(
        "SELECT 条码 FROM item i WHERE 有效 = '1' AND length(条码) = 10 "
        "AND (SELECT count(*) FROM item k WHERE k.条码 = i.条码) = 1 AND NOT EXISTS "
        "(SELECT 1 FROM jieyue j WHERE j.项目速查字段 = i.条码 AND j.状态 = '1') ORDER BY 条码 LIMIT 3")]
    assert len(readers) == 2 and len(items) == 3, (readers, items)
    return readers, items


def prepare_run_folder(run_dir, folder, address, point_store, user):
    run = os.path.join(folder, "run")
    os.makedirs(os.path.join(run, "lib"))
    shutil.copy(os.path.join(run_dir, "jyxt.ico"), run)
    for name in os.listdir(os.path.join(run_dir, "lib")):
        source = os.path.join(run_dir, "lib", name)
        if name.endswith(".mp3"):
            shutil.copy(source, os.path.join(run, "lib"))
        elif name == "arm_64" and os.path.isdir(source):
            shutil.copytree(source, os.path.join(run, "lib", name))
    store = os.path.join(run, "lib", "dagldb_c.db")
    subprocess.run(["/usr/bin/python3", point_store, store, address], check=True)
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    if user:
        xsession.give_to(user, run, home)
    return run, store, home


def store_value(store, column):
    db = sqlite3.connect(store, timeout=5)
    try:
        return db.execute("SELECT %s FROM xinxi" % column).fetchone()[0]
    finally:
        db.close()


class Desk:
    def __init__(self, display, user, run, home, binary, artefacts):
        self.display = display
        self.log = os.path.join(artefacts, "desk.log")
        env = xsession.desk_environment(display, home, {"XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
        self.process = subprocess.Popen(xsession.as_user(user, env, [binary]), cwd=run,
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)

        def main_window():
            if self.process.poll() is not None:
                raise AssertionError("the desk ended at start: " + open(self.log).read())
            found = display.windows(self.process.pid)
            return found[0] if len(found) == 1 else None

        self.window = wait_for("the desk's window", main_window, timeout=30)
        log("desk window", self.window, display.geometry(self.window))

    def others(self):
        return [w for w in self.display.windows(self.process.pid) if w != self.window]

    def wait_for_box(self, what, exclude=()):
        return self.display.wait_for_box(self.process.pid, self.window, what, exclude)

    def wait_no_box(self, what):
        wait_for(what, lambda: not self.others(), timeout=15)

    def screenshot(self, artefacts, name):
        self.display.idle(self.window)
        return self.display.screenshot(os.path.join(artefacts, name), self.window)

    def close(self):
        """Closes the window as a person does: the close request, then Yes in the confirmation box."""
        self.display.close_window(self.window)
        self.wait_for_box("the close confirmation")
        self.display.key("alt+y")
        code = self.process.wait(15)
        assert code == 0, "the desk ended with %d" % code
        log("desk closed")


def open_loans(server, reader):
    return server.rows("SELECT id, 项目速查字段 FROM jieyue WHERE 用户速查字段 = ? AND 状态 = '1' ORDER BY id",
                       (reader,))


def main():
    run_dir, server_binary, point_store, artefacts = sys.argv[1:5]
    desk_binary = os.path.join(run_dir, "lendingdesk")
    shutil.rmtree(artefacts, ignore_errors=True)
    os.makedirs(artefacts)
    user = xsession.desk_user()
    if user is None:
        log("not root: the desk runs as the current user")
    folder = xsession.scratch_folder("desk-e2e-")
    server = display = desk = None
    try:
        server = Server(server_binary, os.path.join(folder, "server"))
        readers, items = pick_demo_values(server)
        log("readers", readers, "items", items)
        rules_existed = os.path.exists(USB_RULES)
        records_before = server.rows("SELECT count(*) FROM jieyue")[0][0]
        run, store, home = prepare_run_folder(run_dir, folder, server.address, point_store, user)
        display = xsession.Display(folder, user)
        desk = Desk(display, user, run, home, desk_binary, artefacts)
        d = display
        geometry = d.geometry(desk.window)
        assert (geometry["WIDTH"], geometry["HEIGHT"]) == WINDOW_SIZE, "the window's size changed: the clicked " \
            "places of the records tab's buttons need measuring again"
        d.focus(desk.window)

        # Connect: the user name field has the focus; the button is the step before it. The desk
        # works through its input in order, so keys sent during a request wait their turn, as
        # a scanner's do; the login below shows that both steps succeeded.
        d.key("shift+Tab", "space")
        # Log in: the connection hands the focus back to the user name field.
        d.type("admin\r")
        d.type("demo\r")
        wait_for("the connection and the login (the remembered name in the store)", lambda: store_value(store, "zhancun") == "admin")
        desk.screenshot(artefacts, "tab-login.png")

        # Lending: reader, item (first row lent), and again for the second item.
        d.key(*["ctrl+Tab"] * TABS_TO_LENDING)
        reader, other = readers
        for count, item in enumerate(items[:2], 1):
            d.type(reader + "\r")
            d.type(item + "\r")
            wait_for("lend %d" % count, lambda: len(open_loans(server, reader)) == count)
        assert [r[1] for r in open_loans(server, reader)] == items[:2]
        desk.screenshot(artefacts, "tab-lending.png")

        # Returns: one scan of the item closes its open record.
        d.key("ctrl+Tab")
        d.type(items[0] + "\r")
        wait_for("the return", lambda: [r[1] for r in open_loans(server, reader)] == items[1:2])
        returned = server.rows("SELECT 状态, 归还管理员, 归还时间 FROM jieyue WHERE 用户速查字段 = ? AND 项目速查字段 = ? "
                               "ORDER BY id DESC LIMIT 1", (reader, items[0]))[0]
        assert returned[0] == "0" and returned[1] == "admin" and returned[2], returned
        desk.screenshot(artefacts, "tab-returns.png")

        # Records: all records, then the export with Yes and a file name typed into the save dialog.
        d.key("ctrl+Tab")
        d.click(desk.window, *NO_FIELD_QUERY_BUTTON)
        d.click(desk.window, *EXPORT_BUTTON)
        question = desk.wait_for_box("the export question (is the export button where expected?)")
        d.key("alt+y")
        save_dialog = desk.wait_for_box("the save dialog", exclude=[question])
        exported = os.path.join(run, "e2e-export.xlsx")
        d.type(exported + "\r")
        wait_for("the exported file", lambda: os.path.exists(exported))
        desk.wait_for_box("the saved notice", exclude=[question, save_dialog])
        d.key("Return")
        desk.wait_no_box("the notice to close")
        # Without a window manager nobody gives the focus back to the window when a box closes.
        d.focus(desk.window)
        desk.screenshot(artefacts, "tab-records.png")

        # Scanner burst on the lending tab: one uninterrupted stream, exactly one correct lend.
        d.key("ctrl+shift+Tab", "ctrl+shift+Tab")
        before = server.rows("SELECT max(id) FROM jieyue")[0][0]
        d.type("%s\r%s\r" % (other, items[2]), delay=2)
        wait_for("the burst's lend", lambda: server.rows("SELECT count(*) FROM jieyue WHERE id > ?", (before,))[0][0])
        d.idle(desk.window)  # every keystroke of the burst has been handled
        burst = server.rows("SELECT 用户速查字段, 项目速查字段, 状态, 借出管理员 FROM jieyue WHERE id > ?", (before,))
        assert burst == [(other, items[2], "1", "admin")], burst
        desk.screenshot(artefacts, "scanner-burst.png")

        desk.close()
        desk = None

        # The exported file holds what the query showed: every record, our lends among them.
        records = server.rows("SELECT id, 项目速查字段, 用户速查字段, 状态 FROM jieyue WHERE id <= ? ORDER BY id", (before,))
        assert len(records) == records_before + 2
        sheet = openpyxl.load_workbook(exported, read_only=True).active
        rows = [list(r) for r in sheet.iter_rows(values_only=True)]
        header = rows[0]
        for column in ("id", "项目速查字段", "用户速查字段", "状态"):
            assert column in header, header
        index = [header.index(c) for c in ("id", "项目速查字段", "用户速查字段", "状态")]
        found = sorted((int(r[index[0]]), str(r[index[1]]), str(r[index[2]]), str(r[index[3]])) for r in rows[1:])
        assert found == [tuple(r) for r in records], "the export differs from the server's records"
        shutil.copy(exported, artefacts)

        # The desk ran as the desk user: its store is that user's, nothing was written to /etc.
        if user:
            assert os.stat(store).st_uid == user.pw_uid
        assert os.path.exists(USB_RULES) == rules_existed, "the desk changed " + USB_RULES
        for name in sorted(os.listdir(artefacts)):
            log("artefact", os.path.join(artefacts, name))
        log("passed")
    except BaseException:
        if desk:
            try:
                desk.screenshot(artefacts, "failure.png")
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
        xsession.remove(folder)
        xsession.remove_desk_user()


if __name__ == "__main__":
    main()
