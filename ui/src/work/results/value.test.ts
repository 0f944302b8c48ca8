import { describe, expect, it } from "vitest";
import { fromTextBox, hexDump, layOut, pictureOf, PICTURE_MOST, readPicture, valueView } from "./value";

describe("a text box's value read back for its cell", () => {
  // The cell's text, what the box hands back (a box of several lines gives
  // every break as LF), and the edit that follows (none: no edit).
  it.each<[string, string, string, string | undefined]>([
    ["left as it was", "plain", "plain", undefined],
    ["CRLF breaks only opened", "a\r\nb", "a\nb", undefined],
    ["a lone CR only opened", "a\rb", "a\nb", undefined],
    ["CRLF breaks typed into keep CRLF", "a\r\nb", "a\nb\nc", "a\r\nb\r\nc"],
    ["LF breaks typed into keep LF", "a\nb", "a\nb!", "a\nb!"],
    ["a tab kept", "a\tb", "a\tb c", "a\tb c"],
    ["mixed breaks typed into: as typed", "a\r\nb\nc", "a\nb\nc!", "a\nb\nc!"],
    ["emptied", "x", "", ""],
  ])("%s", (_, shown, typed, want) => expect(fromTextBox(typed, shown)).toBe(want));
});

describe("value pane", () => {
  it.each([
    [null, "text", { kind: "null" }],
    ["", "text", { kind: "empty" }],
    ['{"a":[1,2]}', "json", { kind: "text", text: '{\n  "a": [\n    1,\n    2\n  ]\n}' }],
    ["{not json", "text", { kind: "text", text: "{not json" }],
    ["<a><b>x</b></a>", "text", { kind: "text", text: "<a>\n  <b>\n    x\n  </b>\n</a>" }],
    ["<a><b></a>", "text", { kind: "text", text: "<a><b></a>" }],
  ])("reads %j", (value, cls, want) => expect(valueView(value, cls)).toEqual(want));
  it.each([
    ["\\x89504e47", "hex", [0x89, 0x50, 0x4e, 0x47]],
    ["a\\\\b\\001", "octal", [0x61, 0x5c, 0x62, 0x01]],
    ["a\u0001", "utf8", [0x61, 0x01]],
    // MongoDB's cell keeps the subtype before the bytes' Base64.
    ["Binary(0x4, ABEiM0RVZneImaq7zN3u/w==)", "base64", [...Array(16).keys()].map((i) => i * 0x11)],
    ["Binary(0x80, /w==)", "base64", [0xff]],
    ["Binary(0x0, )", "base64", []],
    ["Binary(0x0, AQI)", "utf8", [...new TextEncoder().encode("Binary(0x0, AQI)")]],
  ])("reads bytes of %j as %s", (value, how, bytes) => {
    const v = valueView(value, "binary");
    expect(v.kind === "binary" && v.how).toBe(how);
    expect(v.kind === "binary" && [...v.bytes]).toEqual(bytes);
  });
  // A bit string's cell is the server's text of its bits, as the grid shows
  // it: DuckDB's `'101'::bit::varchar`, MariaDB's `hex(b)` for `b'101'` in a
  // bit(3) and `b'1111'` in a bit(12); bytes only when they come as "\\x"
  // digits, as a bit string that could not be read does.
  it.each<[string, string, string, ReturnType<typeof valueView>]>([
    ["DuckDB's bits", "101", "BIT", { kind: "text", text: "101" }],
    ["DuckDB's bits that read as JSON", "1", "BIT", { kind: "text", text: "1" }],
    ["MariaDB's hexadecimal", "05", "bit", { kind: "text", text: "05" }],
    ["MariaDB's hexadecimal of a wider bit", "000F", "bit(12)", { kind: "text", text: "000F" }],
    ["PostgreSQL's bit varying", "0110", "bit varying", { kind: "text", text: "0110" }],
    ["bytes of a bit string", "\\x05fd", "BIT", { kind: "binary", how: "hex", bytes: Uint8Array.from([5, 0xfd]) }],
    ["a column of bytes", "05", "varbinary", { kind: "binary", how: "hex", bytes: Uint8Array.from([5]) }],
  ])("shows %s as the grid does", (_, value, typeName, want) =>
    expect(valueView(value, "binary", typeName)).toEqual(want),
  );
  // Each kind's grid text of the bytes 00 ff 80 (MariaDB's varbinary and blob,
  // Oracle's raw and SQL Server's varbinary as bare upper-case digits,
  // Cassandra's and HANA's after "0x"): the pane shows those bytes, not the
  // digits' characters; digits that pair up no bytes stay text's bytes.
  it.each<[string, string, number[], string]>([
    ["00FF80", "varbinary", [0x00, 0xff, 0x80], "hex"],
    ["00FF80", "blob", [0x00, 0xff, 0x80], "hex"],
    ["0x00FF80", "blob", [0x00, 0xff, 0x80], "hex"],
    ["0x", "blob", [], "hex"],
    ["\\x00ff80", "bytea", [0x00, 0xff, 0x80], "hex"],
    ["0FF80", "varbinary", [...new TextEncoder().encode("0FF80")], "utf8"],
    ["0x0g", "blob", [...new TextEncoder().encode("0x0g")], "utf8"],
  ])("reads the binary cell %j of a %s as its bytes", (value, typeName, bytes, how) => {
    const v = valueView(value, "binary", typeName);
    expect(v.kind === "binary" && v.how).toBe(how);
    expect(v.kind === "binary" && [...v.bytes]).toEqual(bytes);
  });
  // Redis's text cells as its driver writes them from the server's strings
  // (SET k "\xff\x00a" and the like): a string that is not UTF-8 comes as "\x"
  // and its digits, and the pane shows its bytes; digits that spell UTF-8 can
  // only be a text reading that way, and another kind's text is its own.
  it.each<[string, string, ReturnType<typeof valueView>]>([
    ["\\xff0061", "redis", { kind: "binary", how: "hex", bytes: Uint8Array.from([0xff, 0x00, 0x61]) }],
    ["\\xeda080", "redis", { kind: "binary", how: "hex", bytes: Uint8Array.from([0xed, 0xa0, 0x80]) }],
    ["\\x41", "redis", { kind: "text", text: "\\x41" }],
    ["[f, \\xff, g, ]", "redis", { kind: "text", text: "[f, \\xff, g, ]" }],
    ["\\xff0061", "postgres", { kind: "text", text: "\\xff0061" }],
  ])("reads the text cell %j of %s", (value, kind, want) =>
    expect(valueView(value, "text", "string", kind)).toEqual(want),
  );
  it("keeps bare hexadecimal digits of a text column as text", () =>
    expect(valueView("00FF80", "text")).toEqual({ kind: "text", text: "00FF80" }));
  it("dumps 16 bytes a line with the offset and printable ASCII, at most 256 lines", () => {
    const d = hexDump(new TextEncoder().encode("Hello, world!\n"));
    expect(d.lines).toEqual(["00000000  48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 0a        Hello, world!."]);
    expect(hexDump(new Uint8Array(5000)).more).toBe(5000 - 4096);
  });
});

describe("pictures", () => {
  const bytes = (...parts: Array<number[] | string>) =>
    Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
  it.each([
    ["PNG", bytes([0x89], "PNG", [0x0d, 0x0a, 0x1a, 0x0a, 0, 0])],
    ["JPEG", bytes([0xff, 0xd8, 0xff, 0xe0])],
    ["GIF", bytes("GIF89a", [1, 0])],
    ["GIF", bytes("GIF87a")],
    ["WebP", bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 ")],
    ["BMP", bytes("BM", [0, 0])],
  ])("knows %s by its signature", (format, b) => expect(pictureOf(b)?.format).toBe(format));
  it.each([
    ["a RIFF file that is not WebP", bytes("RIFF", [0, 0, 0, 0], "WAVE")],
    ["a PNG signature cut short", bytes([0x89], "PNG")],
    ["a signature not at the start", bytes([0], "GIF89a")],
    ["nothing", bytes()],
  ])("takes %s for no picture", (_, b) => expect(pictureOf(b)).toBeUndefined());
  it("draws a picture of up to 2 MiB and not one byte more", () => {
    const png = (n: number) => {
      const b = new Uint8Array(n);
      b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      return b;
    };
    expect(readPicture(png(PICTURE_MOST))).toMatchObject({ format: "PNG", mime: "image/png", drawable: true });
    expect(readPicture(png(PICTURE_MOST + 1))?.drawable).toBe(false);
  });
  it("reads a hex bytea value holding a PNG as a picture", () => {
    const v = valueView("\\x89504e470d0a1a0a0000000d49484452", "binary");
    expect(v.kind === "binary" && v.how).toBe("hex");
    expect(v.kind === "binary" && pictureOf(v.bytes)?.format).toBe("PNG");
  });
});

describe("reading values", () => {
  it.each([
    ["a control character in a text column", "a\u0007b", "text", "binary"],
    ["a C1 control in a text column", "x\u0085", "text", "binary"],
    ["tabs, line feeds and carriage returns", "a\tb\r\nc", "text", "text"],
    ["a binary column's plain text", "abc", "binary", "binary"],
  ])("%s", (_, value, cls, kind) => expect(valueView(value, cls).kind).toBe(kind));
  it.each([
    ["an odd count of hex digits", "\\x123", "utf8"],
    ["a backslash with two octal digits", "\\12x", "utf8"],
    ["escapes and a doubled backslash", "\\101\\\\", "octal"],
  ])("reads bytes of %s", (_, value, how) => {
    const v = valueView(value, "binary");
    expect(v.kind === "binary" && v.how).toBe(how);
  });
  it.each([
    [
      "XML with a declaration and an empty element",
      '<?xml version="1.0"?><a><b/><c>x</c></a>',
      '<?xml version="1.0"?>\n<a>\n  <b/>\n  <c>\n    x\n  </c>\n</a>',
    ],
    ["XML left open", "<a><b>x</b>", "<a><b>x</b>"],
    ["a less-than that starts no tag", "< 3", "< 3"],
    ["a JSON array", "[1,{}]", "[\n  1,\n  {}\n]"],
    // Every number and string as the server wrote it: parsing and writing
    // again would show 9007199254740992, 1.1, 0, null and one "k".
    [
      "JSON numbers past double precision",
      '{"id": 9007199254740993, "n": 1.10, "z": -0, "big": 1e400, "k": 1, "k": 2}',
      '{\n  "id": 9007199254740993,\n  "n": 1.10,\n  "z": -0,\n  "big": 1e400,\n  "k": 1,\n  "k": 2\n}',
    ],
    [
      "JSON strings with escapes, brackets and blanks inside",
      '{ "a\\"b" : [ "\\u00e9", "x, y: [z]" , [ ] ], "e" : { } }',
      '{\n  "a\\"b": [\n    "\\u00e9",\n    "x, y: [z]",\n    []\n  ],\n  "e": {}\n}',
    ],
    ["JSON that does not parse", '{"a": 1,}', '{"a": 1,}'],
  ])("lays out %s", (_, text, want) => expect(layOut(text)).toBe(want));
  it("dumps a 16-byte line with its offset and stops after 256 lines", () => {
    const d = hexDump(Uint8Array.from({ length: 4097 }, (_, i) => i % 256));
    expect(d.lines).toHaveLength(256);
    expect(d.lines[1]).toBe("00000010  10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  ................");
    expect(d.lines[2].endsWith(" !\"#$%&'()*+,-./")).toBe(true);
    expect(d.lines[255].startsWith("00000ff0  f0")).toBe(true);
    expect(d.more).toBe(1);
  });
});
