import { describe, expect, it } from "vitest";
import { RowBuffer } from "../work/state/results";
import { viewOrder } from "../work/state/results";
import { PackedRows, readRowsLine } from "./packed-rows";

type Cells = Array<string | null>;

// A channel line as the program writes it: members in this order, no white space.
function line(
  rows: Cells[],
  extra: { columns?: unknown; truncated?: unknown[]; requestId?: string; seq?: number } = {},
): string {
  const data = {
    requestId: extra.requestId ?? "r1",
    seq: extra.seq ?? 0,
    columns: extra.columns ?? null,
    rows,
    truncated: extra.truncated ?? [],
  };
  return JSON.stringify({ channel: 7, index: 3, message: { shape: "rows", data } });
}

function unpacked(text: string) {
  const got = readRowsLine(text);
  if (!got) return undefined;
  const rows = got.message.data.rows as PackedRows;
  return { ...got, message: { ...got.message, data: { ...got.message.data, rows: rows.toArray() } } };
}

// A deterministic generator, so a failing case is the same every run.
function random(seed: number) {
  let x = seed;
  return () => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x / 2147483648;
  };
}

describe("rows chunks read from their text", () => {
  it.each([
    ["no rows", []],
    ["an empty row among others", [["a"], [], ["b", null]]],
    [
      "nulls and empty texts",
      [
        [null, "", null],
        ["", "", ""],
      ],
    ],
    [
      "escapes the reader must undo",
      [
        ['quote " and \\ backslash', "tab\there\nnewline", "\u0000\u001f control"],
        ["plain", "ends with \\", '"'],
      ],
    ],
    [
      "texts beyond ASCII, written raw",
      [
        ["é", "日本語", "😀 pair"],
        ["\u2028 line separator", 'mixed é \\ " 😀'],
      ],
    ],
    ["texts that look like the line's own structure", [['"],["', "null", '],"truncated":[', ',"rows":[']]],
  ] as Array<[string, Cells[]]>)("%s", (_name, rows) => {
    const text = line(rows, { truncated: [{ row: 0, column: 0, bytes: 9 }] });
    expect(unpacked(text)).toEqual(JSON.parse(text));
  });

  it("keeps the columns, the request and the sequence of the first chunk", () => {
    const columns = [{ name: 'a "rows":[ b', typeName: "text", typeOid: 25, class: "text", origin: null }];
    const text = line([["x"]], { columns, requestId: 'q"1', seq: 4294967295 });
    expect(unpacked(text)).toEqual(JSON.parse(text));
  });

  it("reads many random rows as JSON.parse does", () => {
    const next = random(42);
    const alphabet = ["a", "Z", "0", " ", '"', "\\", "\n", "\u0001", "é", "😀", "]", ",", "["];
    const rows: Cells[] = [];
    for (let r = 0; r < 400; r++) {
      const row: Cells = [];
      const width = Math.floor(next() * 6);
      for (let c = 0; c < width; c++) {
        if (next() < 0.15) row.push(null);
        else {
          let s = "";
          const n = Math.floor(next() * 12);
          for (let k = 0; k < n; k++) s += next() < 0.7 ? "x" : alphabet[Math.floor(next() * alphabet.length)];
          row.push(s);
        }
      }
      rows.push(row);
    }
    const text = line(rows);
    expect(unpacked(text)).toEqual(JSON.parse(text));
    // The same rows as they cross from the worker that walks them: the text as its UTF-8 bytes.
    const parts = (readRowsLine(text)?.message.data.rows as PackedRows).parts();
    expect(parts.text).toBeInstanceOf(Uint8Array);
    expect(PackedRows.fromParts(parts).toArray()).toEqual(rows);
    expect(PackedRows.fromParts(parts).cell(0, 0)).toEqual(rows[0][0]);
  });

  it.each([
    [
      "a line of another shape",
      JSON.stringify({ channel: 1, index: 0, message: { shape: "affected", data: { rows: 3 } } }),
    ],
    ["white space in the rows", line([["a"]]).replace('[["a"]]', '[ ["a"] ]')],
    ["a number cell", line([["a"]]).replace('[["a"]]', "[[1]]")],
    ["a text never closed", line([["a"]]).slice(0, -20)],
    ["an escape JSON does not know", line([["a\\b"]]).replace("a\\\\b", "a\\qb")],
    ["an end marker", '{"channel":1,"index":2,"end":true}'],
    ["an answer", '{"id":1,"ok":{"rows":[["a"]]}}'],
  ])("leaves %s to JSON.parse", (_name, text) => {
    expect(readRowsLine(text)).toBeUndefined();
  });

  it("makes a row once, when first asked for", () => {
    const rows = readRowsLine(
      line([
        ["a", "b"],
        ["c", null],
      ]),
    )?.message.data.rows as PackedRows;
    expect(rows.length).toBe(2);
    expect(rows.at(2)).toBeUndefined();
    expect(rows.at(1)).toBe(rows.at(1));
    expect(rows.at(1)).toEqual(["c", null]);
  });

  it("reads one cell as its row would hold it, without making the row", () => {
    const given: Cells[] = [["plain", null, 'esc "q" \\ \n'], [], ["é 😀", ""]];
    const rows = readRowsLine(line(given))?.message.data.rows as PackedRows;
    const cells = (r: number) => [-1, 0, 1, 2, 3].map((c) => rows.cell(r, c));
    for (let r = -1; r <= 3; r++)
      expect(cells(r)).toEqual([-1, 0, 1, 2, 3].map((c) => (r >= 0 && r < 3 && c >= 0 ? given[r][c] : undefined)));
    expect((rows as unknown as { made?: unknown }).made).toBeUndefined();
    // A row made and edited in place is what its cells say from then on.
    (rows.at(2) as Cells)[1] = "edited";
    expect(rows.cell(2, 1)).toBe("edited");
  });
});

describe("a row buffer of packed chunks", () => {
  const packed = (rows: Cells[], seq: number) => readRowsLine(line(rows, { seq }))?.message as never;

  it("reads rows across chunks, edits them in place and sorts them", () => {
    const b = new RowBuffer();
    b.append(
      packed(
        [
          ["3", "c"],
          ["1", "a"],
        ],
        0,
      ),
    );
    b.append({ shape: "rows", data: { requestId: "r1", seq: 1, columns: null, rows: [["2", null]], truncated: [] } });
    b.append(
      packed(
        [
          ["5", "e"],
          ["4", "d"],
        ],
        2,
      ),
    );
    expect(b.rowCount()).toBe(5);
    expect([0, 1, 2, 3, 4, 5].map((i) => b.rowAt(i))).toEqual([
      ["3", "c"],
      ["1", "a"],
      ["2", null],
      ["5", "e"],
      ["4", "d"],
      undefined,
    ]);
    expect(b.bytes).toBe(32 * 10 + 4 + 1 + 4);
    expect([0, 2, 3, 4, 5].map((i) => b.cellAt(i, 1))).toEqual(["c", null, "e", "d", undefined]);
    b.patch(3, [1], ["E"]);
    expect(b.rowAt(3)).toEqual(["5", "E"]);
    expect(b.cellAt(3, 1)).toBe("E");
    expect(viewOrder(b.rows, { column: 0, dir: "asc" }, {})).toEqual([1, 2, 0, 4, 3]);
    const d = b.addDraft(2);
    expect(d).toBe(5);
    expect(b.rows.length).toBe(6);
    b.dropDraft(d);
    expect(b.rowCount()).toBe(5);
    expect(b.rowAt(4)).toEqual(["4", "d"]);
    b.reset();
    expect(b.rowCount()).toBe(0);
    expect(b.rowAt(0)).toBeUndefined();
  });
});
