# Writes the rows of a JSON file ([[header...], [row...], ...]; numbers already numbers, empty
# cells null) to an xlsx workbook with openpyxl, the way a Python desk would, and prints how long
# the writing took (building the workbook and saving it; reading the JSON is not counted).
# Usage: /usr/bin/python3 openpyxl_write.py ROWS.json OUT.xlsx
import json
import sys
import time

import openpyxl

with open(sys.argv[1], encoding="utf-8") as source:
    rows = json.load(source)

start = time.perf_counter()
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "借还记录"
for row in rows:
    sheet.append(row)
book.save(sys.argv[2])
print("%.3f" % (time.perf_counter() - start))
