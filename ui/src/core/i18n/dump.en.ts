// The dump dialog.
export const dumpEn: Record<string, string> = {
  "dump.title": "Dump",
  "dump.node": "Recreates {{name}}: its create statements and every row.",
  "dump.carries":
    "A table comes back as its create statement says: from PostgreSQL that is a plain table (its columns with their types and not-null marks, and its primary key), without foreign keys, defaults, checks or other indexes.",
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
