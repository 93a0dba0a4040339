#!/usr/bin/env python3
"""Sets the server address in a desk's local store, creating the store as the desk would."""
import os
import sqlite3
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: point-store.py STORE ADDRESS")
    path, address = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    db = sqlite3.connect(path)
    with db:
        db.execute("CREATE TABLE IF NOT EXISTS xinxi (id INTEGER PRIMARY KEY, ipport TEXT, zhancun TEXT, "
                   "九字符 TEXT, 首条借出 TEXT, 语音 TEXT, 非库借出 TEXT, 非库摘要 TEXT)")
        db.execute("CREATE TABLE IF NOT EXISTS zhiwens (uid TEXT, fingerprint_template BLOB)")
        if db.execute("SELECT count(*) FROM xinxi").fetchone()[0] == 0:
            db.execute("INSERT INTO xinxi VALUES (1, ?, '', '1', '1', '1', '0', '非库摘要')", (address,))
        else:
            db.execute("UPDATE xinxi SET ipport = ?", (address,))
    db.close()


if __name__ == "__main__":
    main()
