// The row generator's form: a rule per column, chosen by the column's type
// at first, and the spec the program is sent. The page makes no values: the
// program draws them, so the sample and the press are the same rows.
import type { ColumnRule, GenerateSpec, TreeNode } from "../../bindings/types";

export type RuleKind = "sequence" | "integer" | "decimal" | "moment" | "words" | "pick" | "bool" | "uuid" | "nothing";
export const RULE_KINDS: readonly RuleKind[] = [
  "sequence",
  "integer",
  "decimal",
  "moment",
  "words",
  "pick",
  "bool",
  "uuid",
  "nothing",
];

/** One rule as the form holds it: every field as typed. */
export type RuleForm =
  | { kind: "sequence"; start: string; step: string }
  | { kind: "integer"; min: string; max: string }
  | { kind: "decimal"; min: string; max: string; scale: string }
  | { kind: "moment"; from: string; to: string }
  | { kind: "words"; words: string }
  | { kind: "pick"; from: string }
  | { kind: "bool" }
  | { kind: "uuid" }
  | { kind: "nothing" };

/** One rule and the whole spec as the program reads them. */
export type ColumnRuleWire = ColumnRule;
export type GenerateSpecWire = GenerateSpec;

export function defaultRule(kind: RuleKind): RuleForm {
  switch (kind) {
    case "sequence":
      return { kind, start: "1", step: "1" };
    case "integer":
      return { kind, min: "0", max: "1000" };
    case "decimal":
      return { kind, min: "0", max: "1000", scale: "2" };
    case "moment":
      return { kind, from: "2020-01-01", to: "2025-01-01" };
    case "words":
      return { kind, words: "3" };
    case "pick":
      return { kind, from: "" };
    default:
      return { kind };
  }
}

const TYPE_RULES: Array<[RuleKind, string[]]> = [
  ["uuid", ["uuid", "uniqueidentifier"]],
  ["bool", ["bool", "boolean", "bit"]],
  ["moment", ["date", "time", "timestamp", "timestamptz", "datetime", "smalldatetime", "year"]],
  ["decimal", ["numeric", "decimal", "dec", "money", "smallmoney"]],
  [
    "integer",
    [
      "int",
      "integer",
      "bigint",
      "smallint",
      "tinyint",
      "mediumint",
      "serial",
      "bigserial",
      "smallserial",
      "number",
      "float",
      "double",
      "real",
    ],
  ],
];

/** The rule a column starts with: counting for a key, else by the first word of its type. */
export function ruleForColumn(column: Pick<TreeNode, "badges" | "detail">): RuleForm {
  if (column.badges.includes("primaryKey") || column.badges.includes("identity")) return defaultRule("sequence");
  const word = /[a-z]+/.exec((column.detail ?? "").toLowerCase())?.[0] ?? "";
  for (const [kind, words] of TYPE_RULES) if (words.includes(word)) return defaultRule(kind);
  return defaultRule("words");
}

/** Whether the server fills the column itself, so naming it would be refused. */
export const serverFilled = (column: Pick<TreeNode, "badges">) =>
  column.badges.includes("identity") || column.badges.includes("generated");

const MOMENT = /^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$/;

/** A bound typed as a date (and time) naming a real moment in UTC becomes its Unix time in seconds; anything else goes as typed. */
export function momentBound(text: string): string {
  const m = MOMENT.exec(text);
  if (!m) return text;
  const [y, mo, d, h, mi, s] = [m[1], m[2], m[3], m[4] ?? "0", m[5] ?? "0", m[6] ?? "0"].map(Number) as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return text;
  const at = Date.UTC(y, mo - 1, d, h, mi, s);
  const back = new Date(at);
  // 2021-02-30 would roll over into March: not a real day, so it is sent as typed.
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return text;
  return String(Math.floor(at / 1000));
}

const count = (text: string, fallback: number) => {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) && n >= 0 ? Math.min(n, 255) : fallback;
};

// The entries of a pick list as typed: separated by commas, each trimmed,
// empty ones dropped. An entry that begins with a double quote runs to the
// double quote that ends it (the next one followed by nothing but blanks and
// a comma or the end) and keeps what it holds as typed, commas and inner
// quotes included, so that {"b":[2,3]} can be one entry.
export function pickEntries(text: string): string[] {
  const out: string[] = [];
  let at = 0;
  while (at <= text.length) {
    while (at < text.length && /\s/.test(text[at]!)) at++;
    if (text[at] === '"') {
      const closer = /"\s*(,|$)/g;
      closer.lastIndex = at + 1;
      const m = closer.exec(text);
      if (m) {
        out.push(text.slice(at + 1, m.index));
        at = m.index + m[0].length;
        if (m[1] === "") break;
        continue;
      }
    }
    const comma = text.indexOf(",", at);
    const end = comma < 0 ? text.length : comma;
    const entry = text.slice(at, end).trim();
    if (entry !== "") out.push(entry);
    if (comma < 0) break;
    at = comma + 1;
  }
  return out;
}

export function ruleWire(r: RuleForm): ColumnRuleWire {
  switch (r.kind) {
    case "decimal":
      return { kind: "decimal", min: r.min, max: r.max, scale: count(r.scale, 0) };
    case "words":
      return { kind: "words", words: count(r.words, 1) };
    case "moment":
      return { kind: "moment", from: momentBound(r.from), to: momentBound(r.to) };
    case "pick":
      return { kind: "pick", from: pickEntries(r.from) };
    default:
      return r;
  }
}

export interface SpecForm {
  rows: string;
  seed: string;
  nullPercent: string;
}
export const SPEC_FORM: SpecForm = { rows: "1000", seed: "1", nullPercent: "0" };

export const rowCount = (text: string) => {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) && n > 0 ? Math.min(n, 4294967295) : 0;
};
export const nullShare = (text: string) => {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? Math.max(0, Math.min(100, n)) : 0;
};

export function specWire(form: SpecForm, rules: RuleForm[]): GenerateSpecWire {
  return {
    rows: rowCount(form.rows),
    rules: rules.map(ruleWire),
    seed: form.seed,
    nullPercent: nullShare(form.nullPercent),
  };
}

/** "schema.table" from a table's path: the schema is the segment before the "tables" folder. */
export function tableTitle(path: string[]): string {
  const table = path[path.length - 1] ?? "";
  const at = path.lastIndexOf("tables");
  return at > 0 ? `${path[at - 1]}.${table}` : table;
}
