#include "qv/store/migrations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>
#include "private_files.h"

namespace qv::store {

namespace fs = std::filesystem;

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

std::string wrap_runner_text(std::string_view phrase, std::string_view detail) {
  return "`" + std::string(phrase) + "`, `" + std::string(detail) + "`";
}

std::string utc_now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string create_history_sql() {
  return "CREATE TABLE IF NOT EXISTS " + std::string(schema_history_table) +
         " (version int4 PRIMARY KEY, name VARCHAR(255), applied_on VARCHAR(255), checksum "
         "VARCHAR(255))";
}

StoreResult<bool> history_table_exists(sql::Db& db) {
  auto st = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st) return err(internal_error(std::move(st.error())));
  if (auto b = st->bind(1, schema_history_table); !b) return err(internal_error(std::move(b.error())));
  auto row = st->step();
  if (!row) return err(internal_error(std::move(row.error())));
  auto n = st->integer(0);
  if (!n) return err(internal_error(std::move(n.error())));
  return *n > 0;
}

sql::SqlResult<std::vector<AppliedMigration>> select_applied(sql::Db& db) {
  auto st = db.prepare("SELECT version, name, applied_on, checksum FROM " + std::string(schema_history_table) +
                       " ORDER BY version ASC");
  if (!st) return err(std::move(st.error()));
  std::vector<AppliedMigration> out;
  for (;;) {
    auto row = st->step();
    if (!row) return err(std::move(row.error()));
    if (!*row) break;
    auto v = st->integer(0);
    if (!v) return err(std::move(v.error()));
    if (*v < INT32_MIN || *v > INT32_MAX) return err(std::string("a migration version is out of range"));
    auto name = st->text(1);
    if (!name) return err(std::move(name.error()));
    auto on = st->text(2);
    if (!on) return err(std::move(on.error()));
    auto sum = st->text(3);
    if (!sum) return err(std::move(sum.error()));
    out.push_back({static_cast<std::int32_t>(*v), std::move(*name), std::move(*on), std::move(*sum)});
  }
  return out;
}

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t full = n - n % 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  std::uint64_t last = load_le(p + full, n - full) | (static_cast<std::uint64_t>(n & 0xff) << 56);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string Migration::full_name() const { return "V" + std::to_string(version) + "__" + name; }

std::uint64_t Migration::checksum() const {
  std::string buf;
  buf.reserve(name.size() + sql.size() + 6);
  buf += name;
  buf += static_cast<char>(0xFF);
  auto v = static_cast<std::uint32_t>(version);
  for (int i = 0; i < 4; ++i) buf += static_cast<char>((v >> (8 * i)) & 0xFF);
  buf += sql;
  buf += static_cast<char>(0xFF);
  return siphash(buf, 0, 0, 1, 3);
}

StoreResult<std::vector<AppliedMigration>> read_applied_migrations(sql::Db& db) {
  auto exists = history_table_exists(db);
  if (!exists) return err(std::move(exists.error()));
  if (!*exists) return std::vector<AppliedMigration>{};
  auto rows = select_applied(db);
  if (!rows) return err(internal_error(wrap_runner_text("error getting applied migrations", rows.error())));
  return std::move(*rows);
}

StoreResult<void> run_migrations(sql::Db& db, const std::vector<Migration>& list) {
  if (auto c = db.exec(create_history_sql()); !c)
    return err(internal_error(wrap_runner_text("error applying migrations", c.error())));
  auto applied = select_applied(db);
  if (!applied) return err(internal_error(wrap_runner_text("error getting applied migrations", applied.error())));

  std::map<std::int32_t, const Migration*> by_version;
  for (const auto& m : list) by_version[m.version] = &m;

  std::map<std::int32_t, bool> done;
  for (const auto& a : *applied) {
    std::string applied_name = "V" + std::to_string(a.version) + "__" + a.name;
    auto it = by_version.find(a.version);
    if (it == by_version.end())
      return err(internal_error("migration " + applied_name + " is missing from the filesystem"));
    const Migration& m = *it->second;
    if (m.name != a.name || std::to_string(m.checksum()) != a.checksum)
      return err(
          internal_error("applied migration " + applied_name + " is different than filesystem one " + m.full_name()));
    done[a.version] = true;
  }

  std::vector<const Migration*> pending;
  for (const auto& [v, m] : by_version)
    if (!done.count(v)) pending.push_back(m);
  if (pending.empty()) return {};

  auto fail = [&](const std::string& text) -> StoreResult<void> {
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
    return err(internal_error(wrap_runner_text("error applying migrations", text)));
  };
  if (auto b = db.exec("BEGIN"); !b) return fail(b.error());
  for (const Migration* m : pending) {
    if (auto r = db.exec(m->sql); !r) return fail(r.error());
    auto ins = db.prepare("INSERT INTO " + std::string(schema_history_table) +
                          " (version, name, applied_on, checksum) VALUES (?1, ?2, ?3, ?4)");
    if (!ins) return fail(ins.error());
    if (auto r = ins->bind(1, static_cast<std::int64_t>(m->version)); !r) return fail(r.error());
    if (auto r = ins->bind(2, m->name); !r) return fail(r.error());
    if (auto r = ins->bind(3, utc_now_rfc3339()); !r) return fail(r.error());
    if (auto r = ins->bind(4, std::to_string(m->checksum())); !r) return fail(r.error());
    if (auto r = ins->run(); !r) return fail(r.error());
  }
  if (auto c = db.exec("COMMIT"); !c) return fail(c.error());
  return {};
}

namespace {

// Flushes a file's bytes to the disk; answers the system's error number, or 0.
int flush_to_disk(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

fs::path backup_path(const fs::path& db_path, std::int64_t n, int k) {
  std::string ext = ".v" + std::to_string(n);
  if (k > 1) ext += "-" + std::to_string(k);
  ext += ".bak";
  // "quorvantel.db" -> "quorvantel.db.vN.bak": the extension "db" becomes
  // "db.vN.bak".
  fs::path p = db_path;
  p += ext;
  return p;
}

StoreResult<void> back_up_before_migrating(const fs::path& db_path, bool existed, sql::Db& db,
                                           const std::vector<Migration>& list) {
  if (!existed) return {};
  auto applied = read_applied_migrations(db);
  if (!applied) return err(std::move(applied.error()));
  if (applied->size() == list.size()) return {};
  std::int64_t n = applied->empty() ? 0 : applied->back().version;

  auto taken = [](const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return !ec;
  };
  fs::path target;
  for (int k = 1; k <= 10; ++k) {
    fs::path candidate = backup_path(db_path, n, k);
    if (!taken(candidate)) {
      target = candidate;
      break;
    }
  }
  if (target.empty()) {
    target = backup_path(db_path, n, 10);
    std::error_code ec;
    fs::remove(target, ec);  // a failure here makes the copy fail below
  }

  // The copy is made under a temporary name and takes the backup's name
  // only once it is whole: a start killed while copying (VACUUM INTO first
  // makes the file, then sizes and fills it) would otherwise leave an empty
  // or half file under a backup's name, which SQLite opens as a database and
  // a person would trust. The temporary name is this copy's own, so a file
  // left there by a killed start goes first (VACUUM INTO refuses a target
  // that is there).
  fs::path part = target;
  part += ".new";
  {
    std::error_code ec;
    fs::remove(part, ec);
  }
  // A file still at the backup's name (the oldest one could not be removed)
  // is somebody's: it is refused as VACUUM INTO refuses its target, never
  // replaced.
  if (taken(target)) return err(internal_error("output file already exists"));
  auto st = db.prepare("VACUUM INTO ?1");
  if (!st) return err(internal_error(std::move(st.error())));
  if (auto b = st->bind(1, part.string()); !b) return err(internal_error(std::move(b.error())));
  if (auto r = st->run(); !r) {
    // A copy that did not finish (a full disk, say) is no copy: under a
    // backup's name it would be trusted later, so it goes.
    std::error_code ec;
    fs::remove(part, ec);
    return err(internal_error(std::move(r.error())));
  }
  if (int e = flush_to_disk(part); e != 0 || ::rename(part.c_str(), target.c_str()) != 0) {
    if (e == 0) e = errno;
    std::error_code ec;
    fs::remove(part, ec);
    return err(internal_error(std::strerror(e)));
  }
  sync_folder(target.parent_path());
  // The copy holds the same history and state as the store: private too.
  ::chmod(target.c_str(), 0600);
  return {};
}

}  // namespace qv::store
