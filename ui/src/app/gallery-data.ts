// The gallery's made-up world: a PostgreSQL connection "shop @ pg-17" with
// the schemas public and analytics, a second connection on Snowflake, a Kafka
// broker, the rows of public.orders, a plan, a diagram, compare answers,
// history rows and the server's connections. Every record has the shape the
// program answers with, so the real components draw it as they draw the
// program's own.
import type {
  CaretStatement,
  ColumnMeta,
  ConnectionConfig,
  Diagram,
  Difference,
  CompareScript,
  Editability,
  HistoryRow,
  Project,
  QueryOutcome,
  Settings,
  QueryPlan,
  RowDifference,
  SchemaOutline,
  ServerSession,
  SessionInfo,
  StoredBroker,
  TreeNode,
  Usage,
} from "../bindings/types";

/** The settings document of a program never changed, but for its time zone: a made-up moment reads the same on every machine. */
export const SETTINGS: Settings = {
  colorScheme: "system",
  accent: "violet",
  neutral: "slate",
  theme: null,
  fontBody: null,
  fontMono: null,
  fontScale: 100,
  fetchRowLimit: 500,
  fetchByteLimit: 33554432,
  keymap: {},
  treeGroupAt: 0,
  gridStripedRows: true,
  gridRowHeight: 26,
  gridNullText: "NULL",
  treeRowCounts: true,
  editorWordWrap: false,
  editorTabWidth: 4,
  fontLigatures: true,
  reduceMotion: false,
  editorFontScale: 100,
  editorLineNumbers: true,
  editorSuggestions: "asTyped",
  editorKeywordCase: "lower",
  logLevel: "info",
  newConnectionAccess: "readWrite",
  sessionCommitMode: "auto",
  connectTimeoutSecs: 10,
  timeZone: "UTC",
  exportOptions: null,
  secretStore: "platformStore",
  secretsRelockMinutes: 0,
  confirmRuns: "onProduction",
  treeSort: "natural",
  gridDigitGroups: false,
  language: "en",
  showSystemObjects: false,
  idleDisconnectMinutes: 0,
  dateFormat: "",
  timeFormat: "",
  crashReports: null,
  usageCounts: null,
  checkUpdates: true,
} as Settings;

export const SHOP = "c-shop";
export const WAREHOUSE = "c-warehouse";
export const EVENTS = "b-events";
/** The session open on "shop @ pg-17", and the one on the warehouse. */
export const SHOP_SESSION = "s-shop";
export const WAREHOUSE_SESSION = "s-warehouse";

const connection = (over: Partial<ConnectionConfig> & Pick<ConnectionConfig, "id" | "name" | "kind">) =>
  ({
    host: "",
    port: 0,
    database: "",
    username: "",
    production: false,
    colour: "",
    access: "readWrite",
    shareOneConnection: false,
    projectId: "default",
    noHistory: false,
    tunnel: null,
    hostKey: null,
    tls: { mode: "off" },
    ...over,
  }) as ConnectionConfig;

export const CONNECTIONS: ConnectionConfig[] = [
  connection({
    id: SHOP,
    name: "shop @ pg-17",
    kind: "postgres",
    host: "pg-17.internal",
    port: 5432,
    database: "shop",
    username: "shop_owner",
    tls: { mode: "verify", data: { caFile: null } },
  }),
  connection({
    id: WAREHOUSE,
    name: "warehouse @ snowflake",
    kind: "snowflake",
    host: "acme-eu.snowflakecomputing.com",
    port: 443,
    database: "WAREHOUSE",
    username: "ANALYST",
    production: true,
    colour: "amber",
    access: "readOnly",
  }),
];

export const BROKERS: StoredBroker[] = [
  {
    id: EVENTS,
    name: "events @ kafka",
    kind: "kafka",
    endpoints: [{ host: "kafka-1.internal", port: 9092 }],
    virtualHost: "",
    username: "",
    production: false,
    projectId: "default",
    registry: null,
    tls: { mode: "off" },
  } as StoredBroker,
];

export const PROJECTS: Project[] = [
  { id: "default", name: "Default" },
  { id: "p-reports", name: "Monthly reports" },
] as Project[];

const POSTGRES_DUTIES = [
  "edit",
  "dump",
  "insertScript",
  "search",
  "estimate",
  "cancel",
  "explain",
  "load",
  "diagram",
  "snapshot",
  "usages",
  "sessions",
  "ddl",
  "cancelSession",
  "endSession",
  "rows",
];

export const SESSIONS: SessionInfo[] = [
  {
    id: SHOP_SESSION,
    connectionId: SHOP,
    connectionName: "shop @ pg-17",
    production: false,
    access: "readWrite",
    commitMode: "auto",
    sharesOneConnection: false,
    capabilities: {
      shapes: ["rows"],
      transactions: true,
      duties: POSTGRES_DUTIES,
      cancelDiscardsTransaction: false,
    },
    variant: "postgres",
    release: "17.2",
  },
  {
    id: WAREHOUSE_SESSION,
    connectionId: WAREHOUSE,
    connectionName: "warehouse @ snowflake",
    production: true,
    access: "readOnly",
    commitMode: "manual",
    sharesOneConnection: false,
    capabilities: {
      shapes: ["rows"],
      transactions: true,
      duties: ["cancel", "rows"],
      cancelDiscardsTransaction: false,
    },
    variant: null,
    release: "9.3",
  },
] as SessionInfo[];

// ---- the object tree --------------------------------------------------------

const node = (kind: string, path: string[], over: Partial<TreeNode> = {}): TreeNode =>
  ({
    path,
    kind,
    name: path[path.length - 1],
    qualified: null,
    hasChildren: true,
    detail: null,
    approxRows: null,
    badges: [],
    comment: null,
    grant: null,
    ...over,
  }) as TreeNode;
/** A folder: named by its kind, with no name of its own. */
const folder = (kind: string, path: string[]) => node(kind, [...path, kind], { name: "" });

export const ORDERS_PATH = ["shop", "public", "tables", "orders"];
export const PUBLIC_PATH = ["shop", "public"];
export const ANALYTICS_PATH = ["shop", "analytics"];

/** The columns of each table of public, as name, type and badges. */
const TABLES: Record<string, { rows: string; comment?: string; columns: Array<[string, string, string[]?]> }> = {
  customers: {
    rows: "1840",
    columns: [
      ["id", "bigint", ["primaryKey", "identity"]],
      ["email", "text", ["unique", "notNull"]],
      ["name", "text", ["notNull"]],
      ["joined_at", "timestamptz"],
    ],
  },
  orders: {
    rows: "12400",
    comment: "one row per order placed in the shop",
    columns: [
      ["id", "bigint", ["primaryKey", "identity"]],
      ["customer_id", "bigint", ["foreignKey", "notNull"]],
      ["status", "text", ["notNull"]],
      ["placed_at", "timestamptz", ["notNull"]],
      ["total", "numeric(12,2)"],
      ["details", "jsonb"],
      ["note", "text"],
    ],
  },
  order_lines: {
    rows: "39200",
    columns: [
      ["order_id", "bigint", ["primaryKey", "foreignKey"]],
      ["line", "integer", ["primaryKey"]],
      ["product_id", "bigint", ["foreignKey", "notNull"]],
      ["quantity", "integer", ["notNull"]],
      ["price", "numeric(12,2)", ["notNull"]],
    ],
  },
  products: {
    rows: "310",
    columns: [
      ["id", "bigint", ["primaryKey", "identity"]],
      ["sku", "text", ["unique", "notNull"]],
      ["title", "text", ["notNull"]],
      ["price", "numeric(12,2)", ["notNull"]],
    ],
  },
  payments: {
    rows: "11900",
    columns: [
      ["id", "bigint", ["primaryKey", "identity"]],
      ["order_id", "bigint", ["foreignKey", "notNull"]],
      ["paid_at", "timestamptz", ["notNull"]],
      ["amount", "numeric(12,2)", ["notNull"]],
    ],
  },
};

/** The children of every node of the shop's tree, by path joined with "/". */
function shopTree(): Map<string, TreeNode[]> {
  const m = new Map<string, TreeNode[]>();
  const put = (path: string[], children: TreeNode[]) => m.set(path.join("/"), children);
  put([], [node("database", ["shop"], { detail: "UTF8" })]);
  put(
    ["shop"],
    [
      node("schema", ANALYTICS_PATH),
      node("schema", PUBLIC_PATH, { badges: ["defaultSchema"], comment: "standard public schema" }),
      folder("roles", ["shop"]),
      folder("extensions", ["shop"]),
    ],
  );
  for (const schema of [PUBLIC_PATH, ANALYTICS_PATH])
    put(
      schema,
      ["tables", "views", "routines", "sequences", "types"].map((k) => folder(k, schema)),
    );
  put(
    [...PUBLIC_PATH, "tables"],
    Object.entries(TABLES).map(([name, t]) =>
      node("table", [...PUBLIC_PATH, "tables", name], {
        qualified: `public.${name}`,
        approxRows: t.rows,
        comment: t.comment ?? null,
      }),
    ),
  );
  put(
    [...PUBLIC_PATH, "views"],
    [node("view", [...PUBLIC_PATH, "views", "open_orders"], { qualified: "public.open_orders" })],
  );
  put(
    [...PUBLIC_PATH, "sequences"],
    [
      node("sequence", [...PUBLIC_PATH, "sequences", "invoice_numbers"], {
        qualified: "public.invoice_numbers",
        hasChildren: false,
        detail: "bigint, start 1000, by 1, min 1, max 9223372036854775807, last 12417",
      }),
    ],
  );
  put(
    [...PUBLIC_PATH, "routines"],
    [
      node("function", [...PUBLIC_PATH, "routines", "order_total(bigint)"], {
        qualified: "public.order_total(bigint)",
        hasChildren: false,
        detail: "(order_id bigint) → numeric",
      }),
    ],
  );
  put(
    [...PUBLIC_PATH, "types"],
    [
      node("type", [...PUBLIC_PATH, "types", "order_status"], {
        qualified: "public.order_status",
        hasChildren: false,
        badges: ["enum"],
        detail: "placed, paid, shipped, returned",
      }),
    ],
  );
  for (const [name, t] of Object.entries(TABLES)) {
    const table = [...PUBLIC_PATH, "tables", name];
    put(
      table,
      ["columns", "indexes", "constraints", "triggers"].map((k) => folder(k, table)),
    );
    put(
      [...table, "columns"],
      t.columns.map(([column, type, badges]) =>
        node("column", [...table, "columns", column], {
          hasChildren: false,
          detail: type,
          badges: (badges ?? []) as TreeNode["badges"],
        }),
      ),
    );
    put(
      [...table, "indexes"],
      [
        node("index", [...table, "indexes", `${name}_pkey`], {
          hasChildren: false,
          qualified: `public.${name}_pkey`,
          badges: ["primaryKey", "unique"],
          detail: `create unique index ${name}_pkey on public.${name} using btree (${t.columns[0][0]})`,
        }),
      ],
    );
    put([...table, "constraints"], []);
    put([...table, "triggers"], []);
  }
  put(
    [...ANALYTICS_PATH, "tables"],
    [node("table", [...ANALYTICS_PATH, "tables", "orders"], { qualified: "analytics.orders", approxRows: "12380" })],
  );
  put(
    [...ANALYTICS_PATH, "views"],
    [node("materializedView", [...ANALYTICS_PATH, "views", "daily_sales"], { qualified: "analytics.daily_sales" })],
  );
  for (const k of ["routines", "sequences", "types"]) put([...ANALYTICS_PATH, k], []);
  return m;
}
export const SHOP_TREE = shopTree();

/** The topics of the broker. */
export const EVENTS_TOPICS: TreeNode[] = ["orders", "payments", "shipments"].map((name) =>
  node("topic", [name], { detail: name === "orders" ? "6 partitions" : "3 partitions" }),
);

/** The tree's open nodes as the program remembers them for the shop. */
export const OPEN_NODES = [["shop"], PUBLIC_PATH, [...PUBLIC_PATH, "tables"], ORDERS_PATH, [...ORDERS_PATH, "columns"]];

export const SHOP_OUTLINE: SchemaOutline = {
  schemas: [
    {
      name: "public",
      path: PUBLIC_PATH,
      paths: [PUBLIC_PATH],
      default: true,
      relations: Object.entries(TABLES).map(([name, t]) => ({
        name,
        kind: "table",
        columns: t.columns.map(([column, type]) => ({ name: column, typeName: type })),
      })),
    },
    {
      name: "analytics",
      path: ANALYTICS_PATH,
      paths: [ANALYTICS_PATH],
      default: false,
      relations: [
        { name: "orders", kind: "table", columns: [] },
        { name: "daily_sales", kind: "materializedView", columns: [] },
      ],
    },
  ],
} as SchemaOutline;

// ---- rows of public.orders ----------------------------------------------------

const meta = (name: string, typeName: string, typeOid: number, cls: string, attnum: number): ColumnMeta =>
  ({
    name,
    typeName,
    typeOid,
    class: cls,
    origin: { kind: "numbered", relation: 16402, attnum },
  }) as ColumnMeta;

export const ORDER_COLUMNS: ColumnMeta[] = [
  meta("id", "int8", 20, "number", 1),
  meta("customer_id", "int8", 20, "number", 2),
  meta("status", "text", 25, "text", 3),
  meta("placed_at", "timestamptz", 1184, "temporal", 4),
  meta("total", "numeric", 1700, "number", 5),
  meta("details", "jsonb", 3802, "json", 6),
  meta("note", "text", 25, "text", 7),
];

export const ORDER_ROWS: Array<Array<string | null>> = [
  ["1001", "17", "shipped", "2024-11-04 09:12:44+00", "84.50", '{"lines": 3, "gift": false}', null],
  [
    "1002",
    "42",
    "paid",
    "2024-11-04 10:03:10+00",
    "19.99",
    '{"lines": 1, "gift": true, "wrap": "red"}',
    "leave at the door",
  ],
  ["1003", "17", "placed", "2024-11-05 16:45:02+00", "240.00", '{"lines": 6, "gift": false}', null],
  ["1004", "8", "returned", "2024-11-06 08:30:59+00", "12.75", '{"lines": 1, "gift": false}', "box arrived crushed"],
  ["1005", "95", "shipped", "2024-11-06 12:14:21+00", "1205.40", '{"lines": 12, "gift": false, "pallet": true}', null],
  ["1006", "42", "paid", "2024-11-07 19:58:03+00", "56.10", '{"lines": 2, "gift": false}', ""],
  ["1007", "3", "shipped", "2024-11-08 07:21:36+00", "9.00", '{"lines": 1, "gift": false}', null],
  ["1008", "61", "placed", "2024-11-08 22:40:17+00", "318.25", '{"lines": 4, "gift": true}', "call before delivery"],
];

export const ORDERS_EDITABLE: Editability = {
  state: "editable",
  data: {
    relation: "public.orders",
    rowSecurity: false,
    key: [0],
    columns: ORDER_COLUMNS.map((c, index) => ({
      index,
      attnum: index + 1,
      name: c.name,
      writable: index !== 0,
      reason: index === 0 ? "identityAlways" : null,
    })),
    required: [1, 2, 3],
    insertRefusal: null,
    deleteRefusal: null,
  },
} as unknown as Editability;

export const outcome = (requestId: string, rows: number, over: Partial<QueryOutcome> = {}): QueryOutcome => ({
  requestId,
  rows,
  affected: null,
  elapsedMs: 14,
  limit: null,
  more: null,
  filterable: true,
  sortable: true,
  countable: true,
  notices: [],
  ...over,
});

/** A statement as `statement_at` answers it: the whole text, read or written. */
export function statementOf(text: string): CaretStatement {
  // Comment lines before it are not the statement.
  const trimmed = text.replace(/^(\s*--[^\n]*\n)+/, "").trim();
  const start = text.lastIndexOf(trimmed);
  return {
    span: { start, end: start + trimmed.length },
    class: /^\s*(select|with|explain|show|values)\b/i.test(trimmed) ? "read" : "write",
    changesSchema: /^\s*(create|alter|drop)\b/i.test(trimmed),
    text: trimmed,
  } as CaretStatement;
}

// ---- a plan -------------------------------------------------------------------

export const ORDERS_PLAN: QueryPlan = {
  executed: false,
  root: {
    label: "Sort",
    object: null,
    cost: 412.6,
    rows: "240",
    millis: null,
    children: [
      {
        label: "Hash Join",
        object: null,
        cost: 388.1,
        rows: "240",
        millis: null,
        children: [
          {
            label: "Seq Scan",
            object: "public.orders",
            cost: 310.0,
            rows: "240",
            millis: null,
            children: [],
          },
          {
            label: "Hash",
            object: null,
            cost: 42.4,
            rows: "1840",
            millis: null,
            children: [
              { label: "Seq Scan", object: "public.customers", cost: 42.4, rows: "1840", millis: null, children: [] },
            ],
          },
        ],
      },
    ],
  },
};

// ---- a diagram of five tables and four foreign keys -------------------------------

const boxOf = (name: string): Diagram["tables"][number] => ({
  name: `public.${name}`,
  path: [...PUBLIC_PATH, "tables", name],
  outside: false,
  columns: TABLES[name].columns.map(([column, type, badges]) => ({
    name: column,
    typeName: type,
    nullable: !(badges ?? []).some((b) => b === "notNull" || b === "primaryKey"),
    primaryKey: (badges ?? []).includes("primaryKey"),
  })),
});

export const SHOP_DIAGRAM: Diagram = {
  tables: ["customers", "orders", "order_lines", "products", "payments"].map(boxOf),
  links: [
    {
      name: "orders_customer_id_fkey",
      from: "public.orders",
      fromColumns: ["customer_id"],
      to: "public.customers",
      toColumns: ["id"],
    },
    {
      name: "order_lines_order_id_fkey",
      from: "public.order_lines",
      fromColumns: ["order_id"],
      to: "public.orders",
      toColumns: ["id"],
    },
    {
      name: "order_lines_product_id_fkey",
      from: "public.order_lines",
      fromColumns: ["product_id"],
      to: "public.products",
      toColumns: ["id"],
    },
    {
      name: "payments_order_id_fkey",
      from: "public.payments",
      fromColumns: ["order_id"],
      to: "public.orders",
      toColumns: ["id"],
    },
  ],
};

// ---- compare answers ------------------------------------------------------------

/** public (left) against analytics (right). */
export const SCHEMA_DIFFERENCES: Difference[] = [
  { kind: "tableOnly", side: "left", table: "customers" },
  { kind: "tableOnly", side: "right", table: "daily_sales" },
  { kind: "columnOnly", side: "left", table: "orders", column: "note" },
  { kind: "typeDiffers", table: "orders", column: "total", left: "numeric(12,2)", right: "numeric(10,2)" },
  { kind: "nullabilityDiffers", table: "orders", column: "placed_at", left: false, right: true },
  { kind: "defaultDiffers", table: "orders", column: "status", left: "'placed'::text", right: null },
  { kind: "indexOnly", side: "left", table: "orders", index: "orders_placed_at_idx" },
] as Difference[];

export const COMPARE_SCRIPT: CompareScript = {
  statements: [
    'create table "analytics"."customers" ("id" bigint not null, "email" text not null, "name" text not null, "joined_at" timestamp with time zone)',
    'alter table "analytics"."orders" add column "note" text',
    'alter table "analytics"."orders" alter column "total" type numeric(12,2)',
    'alter table "analytics"."orders" alter column "placed_at" set not null',
    'alter table "analytics"."orders" alter column "status" set default \'placed\'::text',
    'create index "orders_placed_at_idx" on "analytics"."orders" ("placed_at")',
  ],
  unwritable: [{ kind: "notDropped", relation: "analytics.daily_sales" }],
} as CompareScript;

/** public.orders (left) against analytics.orders (right), by id. */
export const ROW_DIFFERENCES: RowDifference[] = [
  { kind: "cellDiffers", key: ["1002"], column: "status", left: "paid", right: "placed" },
  { kind: "cellDiffers", key: ["1004"], column: "note", left: "box arrived crushed", right: null },
  { kind: "cellDiffers", key: ["1005"], column: "total", left: "1205.40", right: "1250.40" },
  { kind: "rowOnly", side: "left", key: ["1008"] },
  { kind: "rowOnly", side: "right", key: ["0998"] },
] as RowDifference[];

// ---- what uses public.orders ----------------------------------------------------

export const ORDERS_USAGES: Usage[] = [
  { kind: "view", path: [...PUBLIC_PATH, "views", "open_orders"], name: "open_orders", column: null },
  { kind: "materializedView", path: [...ANALYTICS_PATH, "views", "daily_sales"], name: "daily_sales", column: "total" },
  {
    kind: "function",
    path: [...PUBLIC_PATH, "routines", "order_total(bigint)"],
    name: "order_total(bigint)",
    column: null,
  },
  {
    kind: "constraint",
    path: ["shop", "public", "tables", "order_lines", "constraints", "order_lines_order_id_fkey"],
    name: "order_lines_order_id_fkey",
    column: "id",
  },
] as Usage[];

// ---- history -----------------------------------------------------------------------

/** The project's statements, newest first, started the given minutes before now. */
export function historyRows(now: number): HistoryRow[] {
  const row = (
    n: number,
    minutes: number,
    statement: string,
    outcome: HistoryRow["outcome"],
    over: Partial<HistoryRow> = {},
  ): HistoryRow => ({
    id: `00000000-0000-4000-8000-00000000000${n}`,
    startedAt: String(now - minutes * 60_000),
    projectId: "default",
    connectionId: SHOP,
    statement,
    outcome,
    rows: null,
    affected: null,
    elapsedMs: 12,
    errorCode: null,
    device: null,
    machine: null,
    ...over,
  });
  return [
    row(1, 2, "select * from public.orders where status = 'placed'", "executed", { rows: "2", elapsedMs: 9 }),
    row(2, 6, "update public.orders set status = 'shipped' where id = 1003", "pending", { affected: "1" }),
    row(3, 14, "select count(*) from public.order_lines", "executed", { rows: "1", elapsedMs: 41 }),
    row(4, 25, "select * from public.order", "failed", { errorCode: "42P01", elapsedMs: 3 }),
    row(5, 60 * 26, "delete from public.payments where amount = 0", "rolledBack", { affected: "4" }),
    row(6, 60 * 30, "select id, email\n  from public.customers\n order by joined_at desc\n limit 20", "executed", {
      rows: "20",
      elapsedMs: 1730,
      device: "Anna's laptop",
    }),
  ];
}

// ---- the server's connections ---------------------------------------------------------

export const SERVER_SESSIONS: ServerSession[] = [
  {
    id: "48211",
    user: "shop_owner",
    application: "quorvantel work",
    database: "shop",
    state: "active",
    seconds: 0,
    statement: "select pid, usename, application_name, datname, state from pg_stat_activity",
    mine: true,
    endingId: "48211",
  },
  {
    id: "48210",
    user: "shop_owner",
    application: "quorvantel meta",
    database: "shop",
    state: "idle",
    seconds: 12,
    statement: null,
    mine: true,
    endingId: "48210",
  },
  {
    id: "47302",
    user: "checkout",
    application: "shop-api",
    database: "shop",
    state: "idle in transaction",
    seconds: 384,
    statement: "update public.orders set status = 'paid' where id = 1002",
    mine: false,
    endingId: "47302",
  },
  {
    id: "46019",
    user: "reporting",
    application: "psql",
    database: "shop",
    state: "active",
    seconds: 4021,
    statement: "select date_trunc('day', placed_at), sum(total) from public.orders group by 1",
    mine: false,
    endingId: "46019",
  },
  {
    id: "45550",
    user: null,
    application: "autovacuum worker",
    database: "shop",
    state: null,
    seconds: null,
    statement: null,
    mine: false,
    endingId: null,
  },
];

// ---- a script file ---------------------------------------------------------------

export const SCRIPT_TEXT = `-- the week's orders, with who placed them
select o.id, c.name, o.total, upper(o.status) as status
  from public.orders o
  join public.customers c on c.id = o.customer_id
 where o.placed_at > now() - interval '7 days'
 order by o.placed_at desc;

select count(*) from public.order_line;
`;
