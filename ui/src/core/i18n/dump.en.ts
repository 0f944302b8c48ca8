// The dump dialog.
export const dumpEn: Record<string, string> = {
  "dump.title": "Dump",
  "dump.node": "Recreates {{name}}: its create statements and every row.",
  // What the file holds, by kind: the program writes the create statements of some, the server those of the rest.
  "dump.carries":
    "The file makes each table again with the server's own create statement for it, then writes its rows: what that statement holds comes back. Indexes made apart from a table, triggers, routines, views and rights are not in the file.",
  "dump.carriesPostgres":
    "The file makes each table again with its columns (their types, defaults, identity and generated values, not-null marks), its primary and unique keys, checks, indexes and partitions, and the types and sequences these need, then writes its rows; after them come the foreign keys between the tables it holds, and a schema's or a database's views. Functions, triggers, comments and rights are not in the file, nor what would need them or a table outside it: a default, check, index or view that calls a function of the database's own, a check the server has not validated, a foreign key to a table the dump does not hold.",
  "dump.carriesMssql":
    "The file makes each table again with its columns (their types, not-null marks, defaults and computed values) and its primary key, then writes its rows. Identity numbering, rowversion and period columns, unique and foreign keys, checks, other indexes, triggers and rights are not in the file.",
  "dump.choosing": "Choose where the file goes…",
  "dump.starting": "Starting the dump…",
  "dump.progress": "tables: {{tables, count}} of {{total, count}}, rows: {{rows, count}}, bytes: {{bytes, count}}",
  "dump.cancelNote": "Cancelled now, nothing is written, and a file already under that name is as it was.",
  "dump.written": "Written tables: {{tables, count}}, rows: {{rows, count}}, bytes: {{bytes, count}}",
  "dump.cancelled":
    "Cancelled after {{count, count}} rows. Nothing was written, and a file already under that name is as it was.",
  "dump.cancelledOne": "Cancelled after one row. Nothing was written, and a file already under that name is as it was.",
  "dump.failed": "The dump failed: {{reason}}",
  "dump.cancel": "Cancel",
  "dump.close": "Close",
};
