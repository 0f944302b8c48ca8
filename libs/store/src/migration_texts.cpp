// The migrations' SQL texts. A text that has been applied anywhere is frozen:
// its checksum is pinned by the tests, and every change is a new migration.
#include "qv/store/migrations.h"

namespace qv::store {

namespace {

const char* const v1_init = R"sql(CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) STRICT;

CREATE TABLE ui_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) STRICT;
)sql";

const char* const v2_connections = R"sql(CREATE TABLE connections (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    dbname TEXT NOT NULL,
    username TEXT NOT NULL,
    production INTEGER NOT NULL
) STRICT;
)sql";

const char* const v3_projects_history = R"sql(CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL
) STRICT;

INSERT INTO projects (id, name) VALUES ('default', 'Default');

-- The default keeps rows that exist already valid: a NOT NULL column without
-- one cannot be added to a table that holds a row.
ALTER TABLE connections ADD COLUMN project_id TEXT NOT NULL DEFAULT 'default';
ALTER TABLE connections ADD COLUMN no_history INTEGER NOT NULL DEFAULT 0;

CREATE TABLE history (
    id TEXT PRIMARY KEY,
    started_at INTEGER NOT NULL,
    project_id TEXT NOT NULL,
    connection_id TEXT NOT NULL,
    statement TEXT NOT NULL,
    outcome TEXT NOT NULL,
    tx_id TEXT,
    rows TEXT,
    affected TEXT,
    elapsed_ms INTEGER NOT NULL,
    error_code TEXT,
    error_text TEXT
) STRICT;

CREATE INDEX history_recent ON history (project_id, started_at DESC);
CREATE INDEX history_tx ON history (tx_id) WHERE tx_id IS NOT NULL;

CREATE VIRTUAL TABLE history_fts USING fts5(
    statement, content = 'history', content_rowid = 'rowid'
);

CREATE TRIGGER history_fts_insert AFTER INSERT ON history BEGIN
    INSERT INTO history_fts (rowid, statement) VALUES (new.rowid, new.statement);
END;

CREATE TRIGGER history_fts_delete AFTER DELETE ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, statement) VALUES ('delete', old.rowid, old.statement);
END;

CREATE TRIGGER history_fts_update AFTER UPDATE OF statement ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, statement) VALUES ('delete', old.rowid, old.statement);
    INSERT INTO history_fts (rowid, statement) VALUES (new.rowid, new.statement);
END;
)sql";

const char* const v4_tunnels = R"sql(alter table connections add column tunnel_host text not null default '';
alter table connections add column tunnel_port integer not null default 0;
alter table connections add column tunnel_username text not null default '';
alter table connections add column tunnel_auth text not null default '';
alter table connections add column tunnel_key_path text not null default '';
alter table connections add column host_key text not null default '';
)sql";

const char* const v5_history_fts_trigram = R"sql(DROP TRIGGER history_fts_insert;
DROP TRIGGER history_fts_delete;
DROP TRIGGER history_fts_update;
DROP TABLE history_fts;

-- Trigrams match any substring of three characters or more.
CREATE VIRTUAL TABLE history_fts USING fts5(
    statement, content = 'history', content_rowid = 'rowid', tokenize = 'trigram'
);

CREATE TRIGGER history_fts_insert AFTER INSERT ON history BEGIN
    INSERT INTO history_fts (rowid, statement) VALUES (new.rowid, new.statement);
END;

CREATE TRIGGER history_fts_delete AFTER DELETE ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, statement) VALUES ('delete', old.rowid, old.statement);
END;

CREATE TRIGGER history_fts_update AFTER UPDATE OF statement ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, statement) VALUES ('delete', old.rowid, old.statement);
    INSERT INTO history_fts (rowid, statement) VALUES (new.rowid, new.statement);
END;

INSERT INTO history_fts (history_fts) VALUES ('rebuild');
)sql";

const char* const v6_brokers = R"sql(create table brokers (
    id text primary key,
    name text not null,
    kind text not null,
    virtual_host text not null,
    username text not null,
    production integer not null,
    project_id text not null,
    tunnel_host text not null default '',
    tunnel_port integer not null default 0,
    tunnel_username text not null default '',
    tunnel_auth text not null default '',
    tunnel_key_path text not null default '',
    host_key text not null default ''
) strict;

create table broker_endpoints (
    broker_id text not null references brokers(id) on delete cascade,
    ordinal integer not null,
    host text not null,
    port integer not null,
    primary key (broker_id, ordinal)
) strict;
)sql";

const char* const v7_broker_registry = R"sql(alter table brokers add column registry_url text not null default '';
alter table brokers add column registry_username text not null default '';
)sql";

const char* const v8_connection_colour =
    R"sql(ALTER TABLE connections ADD COLUMN colour TEXT NOT NULL DEFAULT '';
)sql";

const char* const v9_connection_one_connection =
    R"sql(ALTER TABLE connections ADD COLUMN share_one_connection INTEGER NOT NULL DEFAULT 0;
)sql";

const char* const v10_connection_read_only =
    R"sql(ALTER TABLE connections ADD COLUMN read_only INTEGER NOT NULL DEFAULT 0;
)sql";

const char* const v11_machines = R"sql(create table machines (
    id text primary key,
    name text not null,
    at text not null,
    fingerprint text not null,
    device_id text not null,
    paired_at integer not null
) strict;
)sql";

const char* const v12_history_device = R"sql(ALTER TABLE history ADD COLUMN device TEXT;
)sql";

const char* const v13_history_machine = R"sql(ALTER TABLE history ADD COLUMN machine TEXT;
)sql";

const char* const v14_history_when = R"sql(create index history_when on history (started_at desc);
)sql";

const char* const v15_connection_tls = R"sql(ALTER TABLE connections ADD COLUMN tls TEXT NOT NULL DEFAULT 'off';
ALTER TABLE connections ADD COLUMN tls_ca_file TEXT NOT NULL DEFAULT '';
)sql";

const char* const v16_broker_tls = R"sql(ALTER TABLE brokers ADD COLUMN tls TEXT NOT NULL DEFAULT 'off';
ALTER TABLE brokers ADD COLUMN tls_ca_file TEXT NOT NULL DEFAULT '';
)sql";

const char* const v17_project_under_the_empty_id =
    R"sql(-- Earlier builds kept the first project under the empty id. Everything that
-- names it moves to one freshly minted id; without such a project nothing
-- changes.
CREATE TEMP TABLE minted (id TEXT NOT NULL);

-- A version 4 UUID. The variant digit uses random() & 3: the absolute value
-- of the smallest integer would overflow.
INSERT INTO minted (id)
SELECT lower(
    hex(randomblob(4)) || '-' ||
    hex(randomblob(2)) || '-4' ||
    substr(hex(randomblob(2)), 2) || '-' ||
    substr('89ab', 1 + (random() & 3), 1) ||
    substr(hex(randomblob(2)), 2) || '-' ||
    hex(randomblob(6))
)
WHERE EXISTS (SELECT 1 FROM projects WHERE id = '');

UPDATE connections SET project_id = (SELECT id FROM minted)
WHERE project_id = '' AND EXISTS (SELECT 1 FROM minted);

UPDATE brokers SET project_id = (SELECT id FROM minted)
WHERE project_id = '' AND EXISTS (SELECT 1 FROM minted);

UPDATE history SET project_id = (SELECT id FROM minted)
WHERE project_id = '' AND EXISTS (SELECT 1 FROM minted);

UPDATE ui_state SET value = (SELECT id FROM minted)
WHERE key = 'open_project' AND value = '' AND EXISTS (SELECT 1 FROM minted);

UPDATE ui_state SET key = key || (SELECT id FROM minted)
WHERE key IN ('layout:', 'script:', 'bookmarks:') AND EXISTS (SELECT 1 FROM minted);

-- 'tree.open::' + connection id: the connection id begins at character 12.
UPDATE ui_state SET key = 'tree.open:' || (SELECT id FROM minted) || ':' || substr(key, 12)
WHERE key LIKE 'tree.open::%' AND EXISTS (SELECT 1 FROM minted);

UPDATE projects SET id = (SELECT id FROM minted)
WHERE id = '' AND EXISTS (SELECT 1 FROM minted);

DROP TABLE minted;
)sql";

const char* const v18_history_order = R"sql(-- The search walks the full-text index newest rowid first and stops at the
-- page. That order is the history's order (started_at, then rowid) only for
-- rows whose started_at is not below that of any row with a smaller rowid.
-- unordered_upto is the largest rowid of a row that broke that rule (a clock
-- set back, an edited time): above it the rowid order is the history's order.
create table history_order (
    id integer primary key check (id = 1),
    unordered_upto integer not null
) strict;

insert into history_order (id, unordered_upto)
select 1, coalesce(max(r), 0) from (
    select rowid as r, started_at,
           max(started_at) over (order by rowid rows between unbounded preceding and 1 preceding) as before
    from history
) where started_at < before;

-- A new row normally takes the largest rowid; one that does not, or that is
-- older than a row already stored, moves the mark to the top.
create trigger history_order_insert after insert on history
when new.started_at < (select started_at from history where rowid <> new.rowid order by started_at desc limit 1)
  or new.rowid < (select max(rowid) from history)
begin
    update history_order set unordered_upto = max(unordered_upto, (select max(rowid) from history));
end;

create trigger history_order_update after update of started_at on history
begin
    update history_order set unordered_upto = max(unordered_upto, (select max(rowid) from history));
end;

-- Deleting never breaks the order, but the mark must not stay above the
-- largest rowid: new rows reuse rowids from there.
create trigger history_order_delete after delete on history
when old.rowid >= (select unordered_upto from history_order)
begin
    update history_order set unordered_upto = coalesce((select max(rowid) from history), 0)
    where unordered_upto > coalesce((select max(rowid) from history), 0);
end;
)sql";

}  // namespace

const std::vector<Migration>& store_migrations() {
  static const std::vector<Migration> list = {
      {1, "init", v1_init},
      {2, "connections", v2_connections},
      {3, "projects_history", v3_projects_history},
      {4, "tunnels", v4_tunnels},
      {5, "history_fts_trigram", v5_history_fts_trigram},
      {6, "brokers", v6_brokers},
      {7, "broker_registry", v7_broker_registry},
      {8, "connection_colour", v8_connection_colour},
      {9, "connection_one_connection", v9_connection_one_connection},
      {10, "connection_read_only", v10_connection_read_only},
      {11, "machines", v11_machines},
      {12, "history_device", v12_history_device},
      {13, "history_machine", v13_history_machine},
      {14, "history_when", v14_history_when},
      {15, "connection_tls", v15_connection_tls},
      {16, "broker_tls", v16_broker_tls},
      {17, "project_under_the_empty_id", v17_project_under_the_empty_id},
      {18, "history_order", v18_history_order},
  };
  return list;
}

}  // namespace qv::store
