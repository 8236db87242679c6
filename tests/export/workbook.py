#!/usr/bin/python3
"""Reads offer workbooks for the export's tests, as a program other than the one that wrote
them. Prints JSON.

  workbook.py read FILE.xls              BIFF version, sheet names, every non-empty cell
                                         (value, type, horizontal alignment, number format),
                                         merged ranges, the style of every cell that has one
                                         (blank ones too) and the column widths
  workbook.py formulas FILE.fods         the formula of every formula cell
  workbook.py set IN.fods OUT.fods S!A1=NUMBER ...
                                         writes numbers into cells (sheet index S) and drops
                                         every formula's stored result, so that the next
                                         program to load the file computes them afresh
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "calcext": "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def cell_name(row, col):
    letters = ""
    col += 1
    while col:
        col, rem = divmod(col - 1, 26)
        letters = chr(65 + rem) + letters
    return "%s%d" % (letters, row + 1)


def read(path):
    import xlrd

    book = xlrd.open_workbook(path, formatting_info=True)
    types = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number",
             xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error"}
    out = {"biff": book.biff_version, "sheets": []}
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype not in types:
                    continue
                xf = book.xf_list[cell.xf_index]
                cells[cell_name(r, c)] = {"value": cell.value, "type": types[cell.ctype],
                                          "align": xf.alignment.hor_align,
                                          "format": book.format_map[xf.format_key].format_str}
        styles = {}
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                xf = book.xf_list[sheet.cell_xf_index(r, c)]
                font = book.font_list[xf.font_index]
                b = xf.border
                styles[cell_name(r, c)] = "%s|align %d|wrap %d|weight %d|border %d%d%d%d|fill %d" % (
                    book.format_map[xf.format_key].format_str, xf.alignment.hor_align,
                    xf.alignment.text_wrapped, font.weight, b.left_line_style,
                    b.right_line_style, b.top_line_style, b.bottom_line_style,
                    xf.background.pattern_colour_index)
        widths = {cell_name(0, c)[:-1]: info.width
                  for c, info in sheet.colinfo_map.items() if c < 26}
        merged = ["%s:%s" % (cell_name(r0, c0), cell_name(r1 - 1, c1 - 1))
                  for r0, r1, c0, c1 in sheet.merged_cells]
        out["sheets"].append({"name": sheet.name, "cells": cells, "merged": sorted(merged),
                              "styles": styles, "widths": widths})
    return out


def walk(tree):
    """Yields (sheet index, cell name, element) for every cell element of a flat file."""
    body = tree.getroot().find("office:body/office:spreadsheet", NS)
    for s, table in enumerate(body.findall("table:table", NS)):
        row = 0
        for tr in table.iter(q("table", "table-row")):
            rows = int(tr.get(q("table", "number-rows-repeated"), "1"))
            col = 0
            for tc in tr:
                if tc.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                    continue
                cols = int(tc.get(q("table", "number-columns-repeated"), "1"))
                if rows == 1 and cols == 1:
                    yield s, cell_name(row, col), tc
                col += cols
            row += rows


def formulas(path):
    out = {}
    for s, name, tc in walk(ET.parse(path)):
        f = tc.get(q("table", "formula"))
        if f is not None:
            out["%d!%s" % (s, name)] = f
    return out


def set_cells(src, dst, assignments):
    for prefix, uri in NS.items():
        ET.register_namespace(prefix, uri)
    tree = ET.parse(src)
    wanted = {}
    for a in assignments:
        m = re.fullmatch(r"(\d+)!([A-Z]+\d+)=(-?[0-9.]+)", a)
        if not m:
            raise SystemExit("bad assignment " + a)
        wanted[(int(m.group(1)), m.group(2))] = m.group(3)
    for s, name, tc in walk(tree):
        value = wanted.pop((s, name), None)
        stored = [q("office", "value"), q("office", "value-type"), q("calcext", "value-type"),
                  q("office", "string-value")]
        if value is not None or tc.get(q("table", "formula")) is not None:
            for attr in stored:
                tc.attrib.pop(attr, None)
            for p in tc.findall("text:p", NS):
                tc.remove(p)
        if value is not None:
            tc.set(q("office", "value-type"), "float")
            tc.set(q("office", "value"), value)
    if wanted:
        raise SystemExit("cells not found: %s" % sorted(wanted))
    text = ET.tostring(tree.getroot(), encoding="unicode")
    # Formulas name their syntax by a prefix inside the attribute's value, which the XML
    # writer does not see as a use of that namespace.
    of = 'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"'
    if of not in text[:text.index(">")]:
        text = text.replace("<office:document ", "<office:document " + of + " ", 1)
    with open(dst, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + text)
    return {"written": len(assignments)}


def main(argv):
    if len(argv) >= 3 and argv[1] == "read":
        result = read(argv[2])
    elif len(argv) >= 3 and argv[1] == "formulas":
        result = formulas(argv[2])
    elif len(argv) >= 4 and argv[1] == "set":
        result = set_cells(argv[2], argv[3], argv[4:])
    else:
        raise SystemExit(__doc__)
    json.dump(result, sys.stdout, ensure_ascii=False, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv)
