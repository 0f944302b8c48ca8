// The gallery's program: a fixture transport that answers every command the
// components ask, from the made-up world of gallery-data. No native side is
// behind it; a statement that would change the server is refused in words.
import type { CaretStatement, ResultChunk, Settings } from "../bindings/types";
import type { Transport } from "../core/ipc";
import {
  BROKERS,
  COMPARE_SCRIPT,
  CONNECTIONS,
  EVENTS_TOPICS,
  OPEN_NODES,
  ORDER_COLUMNS,
  ORDER_ROWS,
  ORDERS_EDITABLE,
  ORDERS_PLAN,
  ORDERS_USAGES,
  PROJECTS,
  ROW_DIFFERENCES,
  SCHEMA_DIFFERENCES,
  SERVER_SESSIONS,
  SESSIONS,
  SHOP,
  SHOP_DIAGRAM,
  SHOP_OUTLINE,
  SHOP_SESSION,
  SHOP_TREE,
  SCRIPT_TEXT,
  historyRows,
  outcome,
  statementOf,
} from "./gallery-data";

/** A failure as the program answers one: its kind and its record. */
const failure = (kind: string, data: Record<string, unknown>) => ({ status: "error", error: { kind, data } });

/** What the gallery says where only the program could act: it writes nothing and changes nothing. */
export const NO_PROGRAM = "the gallery has no program behind it, so nothing is written or changed here";
const refused = () => failure("Refused", { message: NO_PROGRAM });

/** The statement of a text that holds the caret, the text cut at its semicolons. */
export function statementAround(sql: string, caret: number): CaretStatement | null {
  let start = 0;
  for (const part of sql.split(";")) {
    const end = start + part.length;
    if (caret <= end + 1 && part.trim() !== "") {
      const s = statementOf(part);
      return { ...s, span: { start: start + s.span.start, end: start + s.span.end } };
    }
    start = end + 1;
  }
  return null;
}

/** The rows a statement reads from the made-up world, or a failure as PostgreSQL words it. */
function reading(sql: string): { rows: Array<Array<string | null>> } | { error: Record<string, unknown> } {
  const m = /\bfrom\s+(?:public\.)?(\w+)/i.exec(sql);
  if (m && m[1] !== "orders")
    return {
      error: {
        kind: "Query",
        data: {
          message: `relation "${m[1]}" does not exist`,
          sqlstate: "42P01",
          position: sql.toLowerCase().indexOf(m[1].toLowerCase()) + 1,
        },
      },
    };
  const where = /status\s*=\s*'(\w+)'/i.exec(sql);
  return { rows: where ? ORDER_ROWS.filter((r) => r[2] === where[1]) : ORDER_ROWS };
}

export interface GalleryProgram extends Transport {
  /** The settings document the windows read and write. */
  settings: Settings;
}

export function galleryProgram(defaults: Settings): GalleryProgram {
  let requests = 0;
  const program: GalleryProgram = {
    kind: "fixture",
    settings: defaults,
    channel: (cb) => cb,
    // The connections window is asked for the shop's form, as the tree's
    // "Edit connection" asks an open one.
    listen: async (event, cb) => {
      if (event === "child-page-asked") queueMicrotask(() => cb(SHOP));
      return () => {};
    },
    invoke: async (cmd, args) => {
      const answer = answers[cmd];
      return answer ? answer(args) : null;
    },
  };
  const answers: Record<string, (a: Record<string, unknown>) => unknown> = {
    app_info: () => ({ version: "0.0.0-gallery", os: "linux", arch: "x86_64" }),
    frame_state: () => ({ maximized: false }),
    list_connections: () => CONNECTIONS,
    list_sessions: () => SESSIONS,
    list_brokers: () => BROKERS,
    list_projects: () => PROJECTS,
    get_open_project: () => "default",
    recent_connections: () => CONNECTIONS.map((c) => c.id),
    recent_scripts: () => [],
    read_bookmarks: () => [],
    get_layout: () => "",
    get_open_script: () => null,
    list_themes: () => ({ themes: [], skipped: [] }),
    get_settings: () => program.settings,
    default_settings: () => defaults,
    save_settings: (a) => ((program.settings = { ...program.settings, ...(a.settings as Settings) }), null),
    settings_report: () => ({ damage: null, rejected: [] }),
    secret_store_info: () => ({
      kind: "operatingSystem",
      vendor: "Secret Service",
      persistent: true,
      reason: null,
      vaultExists: false,
    }),
    held_secrets: () => [],
    log_status: () => ({ file: "/var/log/quorvantel/2024-11-08.log", degraded: null }),
    crash_reports: () => [],
    read_scripts_beside: () => ({ documents: [], unreadable: [] }),
    read_script: () => ({ text: SCRIPT_TEXT, bom: false, endings: "lf" }),
    script_state: () => ({ state: "changed", absent: null }),
    script_diff: () =>
      "@@ -1,2 +1,2 @@\n-select o.id, o.total\n+select o.id, c.name, o.total, upper(o.status) as status\n",
    tree_children: (a) => (a.sessionId === SHOP_SESSION ? (SHOP_TREE.get((a.path as string[]).join("/")) ?? []) : []),
    tree_refresh: (a) => answers.tree_children(a),
    broker_children: (a) => ((a.path as string[]).length === 0 ? EVENTS_TOPICS : []),
    read_open_nodes: (a) => (a.connectionId === SESSIONS[0].connectionId ? OPEN_NODES : []),
    schema_outline: (a) => (a.sessionId === SHOP_SESSION ? SHOP_OUTLINE : { schemas: [] }),
    search_catalog: (a) =>
      [...SHOP_TREE.values()]
        .flat()
        .filter((n) => n.name !== "" && n.name.includes(String(a.needle)))
        .slice(0, Number(a.limit) || 200),
    begin_query: () => `r-${++requests}`,
    statement_at: (a) => statementAround(String(a.sql), Number(a.caret)),
    broker_command_at: (a) => statementAround(String(a.script), Number(a.caret)),
    statement_parameters: () => [],
    tx_status: () => ({ state: "idle", ageMs: null }),
    execute_query: (a) => {
      const sql = String(a.sql);
      const read = reading(sql);
      if ("error" in read) return { status: "error", error: read.error };
      const offset = (a.wanted as { offset?: number } | undefined)?.offset ?? 0;
      const rows = read.rows.slice(offset);
      const chunk: ResultChunk = {
        shape: "rows",
        data: { requestId: String(a.requestId), seq: 0, columns: ORDER_COLUMNS, rows, truncated: [] },
      };
      (a.onChunk as (c: ResultChunk) => void)(chunk);
      return outcome(String(a.requestId), rows.length);
    },
    count_rows: (a) => {
      const read = reading(String(a.sql));
      return "rows" in read ? String(read.rows.length) : "0";
    },
    result_editability: (a) =>
      /\bpublic\.orders\b/i.test(String(a.sql))
        ? ORDERS_EDITABLE
        : { state: "readOnly", data: { code: "notASelect", detail: null } },
    explain_query: () => ORDERS_PLAN,
    remember_statement: () => null,
    suggest_object_name: () => "orders",
    format_sql: (a) => a.sql,
    database_size: () => "48234496",
    read_diagram: () => SHOP_DIAGRAM,
    compare_schemas: () => SCHEMA_DIFFERENCES,
    compare_script: () => COMPARE_SCRIPT,
    compare_relation_rows: () => ROW_DIFFERENCES,
    read_usages: (a) => (a.column ? [] : ORDERS_USAGES),
    history_page: () => ({ rows: historyRows(Date.now()), more: false }),
    read_sessions: () => SERVER_SESSIONS,
    preview_ddl: refused,
    apply_ddl: refused,
    copy_relation: refused,
    cancel_server_session: refused,
    end_server_session: refused,
    save_connection: refused,
    test_connection: refused,
    save_broker: refused,
    test_broker: refused,
  };
  return program;
}
