import { describe, expect, it } from "vitest";
import { highlightTree } from "@lezer/highlight";
import { MySQL, PostgreSQL, SQLite, type SQLDialect } from "@codemirror/lang-sql";
import { sqlHighlighter } from "./sql-highlight";

/** Each coloured piece of the text as "text=colour", in order, touching pieces of one colour as one; what has no colour is left out. */
function coloured(dialect: SQLDialect, text: string): string[] {
  const pieces: Array<{ from: number; to: number; colour: string }> = [];
  highlightTree(dialect.language.parser.parse(text), sqlHighlighter, (from, to, classes) => {
    const colour = classes.replace("cm-quorvantel-sql-", "");
    const last = pieces.at(-1);
    if (last && last.to === from && last.colour === colour) last.to = to;
    else pieces.push({ from, to, colour });
  });
  return pieces.map((p) => `${text.slice(p.from, p.to)}=${p.colour}`);
}

describe("the console's SQL colours", () => {
  it.each([
    [
      "keywords, types, literals and comments; names and operators stay plain",
      PostgreSQL,
      "select total, 'it''s', 4.5, null from orders where ok = true -- why\n/* so */ cast(x as integer)",
      [
        "select=keyword",
        "'it''s'=string",
        "4.5=number",
        "null=keyword",
        "from=keyword",
        "where=keyword",
        "true=keyword",
        "-- why=comment",
        "/* so */=comment",
        "cast=keyword",
        "as=keyword",
        "integer=keyword",
      ],
    ],
    [
      "a dollar-quoted body is one string, a double-quoted name is a name",
      PostgreSQL,
      'select $$a b$$ from "Orders"',
      ["select=keyword", "$$a b$$=string", "from=keyword", '"Orders"=name'],
    ],
    [
      "a name between backticks is a name",
      MySQL,
      "select `from` from t",
      ["select=keyword", "`from`=name", "from=keyword"],
    ],
    ["SQLite's own words", SQLite, "pragma table_info(t)", ["pragma=keyword"]],
  ])("%s", (_what, dialect, text, want) => expect(coloured(dialect, text)).toEqual(want));
});
