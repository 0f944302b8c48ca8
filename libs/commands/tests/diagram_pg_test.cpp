// The diagram commands: read_diagram against the test program's PostgreSQL
// cluster (keys inside a schema, a key into another schema ending on a stub,
// the table limit counted with the stubs), and export_diagram writing only
// to a file chosen in the program's dialog, through a part file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <qv/testing/run_on.h>
#include "pg_fixture.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/commands/diagram.h"
#include "qv/core/diagram.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

// Runs a script as the cluster's superuser (schemas are made and dropped here).
void diagram_sql(const std::string& name, const std::string& script) {
  std::string file = pgtest::cluster().dir + "/" + name + ".sql";
  std::ofstream(file) << "set client_min_messages = warning;\n" << script;
  ASSERT_EQ(pgtest::psql_superuser("-f " + file), 0) << script;
}

std::string diagram_file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DiagramCommands : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    register_diagram(d, DiagramServices{&runtime, sessions, chosen});
  }
  shell::CallAnswer read_diagram(const std::string& session, const std::string& schema) {
    Json args = Json::object();
    args.push("sessionId", Json(session));
    args.push("path", to_json(std::vector<std::string>{pg("PGT_DATABASE"), schema}));
    return start("read_diagram", std::move(args)).get();
  }
  Diagram diagram_of(const std::string& session, const std::string& schema) {
    auto a = read_diagram(session, schema);
    EXPECT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
    auto d = from_json<Diagram>(a.value);
    EXPECT_TRUE(d) << write_json(a.value);
    return d ? *d : Diagram{};
  }
  static std::vector<std::string> names_of(const Diagram& d) {
    std::vector<std::string> out;
    for (const auto& t : d.tables) out.push_back(t.name + (t.outside ? " (outside)" : ""));
    return out;
  }
};

TEST_F(DiagramCommands, KeysInsideTheSchemaAndOneLeavingItEndOnBoxes) {
  diagram_sql("diagram_shop",
              "drop schema if exists qv_dg_ref cascade; drop schema if exists qv_dg_shop cascade;\n"
              "create schema qv_dg_ref; create schema qv_dg_shop;\n"
              "create table qv_dg_ref.country (code text primary key, name text not null);\n"
              "create table qv_dg_shop.customer (id integer primary key, name text not null,\n"
              "  country text references qv_dg_ref.country (code));\n"
              "create table qv_dg_shop.orders (id bigint primary key, customer_id integer not null\n"
              "  constraint orders_customer references qv_dg_shop.customer (id), placed timestamptz);\n"
              "create table qv_dg_shop.order_line (order_id bigint, line integer, amount numeric(12,2),\n"
              "  primary key (order_id, line), constraint line_order foreign key (order_id) references "
              "qv_dg_shop.orders (id));\n"
              "create table qv_dg_shop.note (id integer primary key, parent integer constraint note_parent references "
              "qv_dg_shop.note (id));\n");
  std::string s = open_pg();
  Diagram d = diagram_of(s, "qv_dg_shop");

  // The schema's own tables as the driver gives them, then one stub.
  EXPECT_EQ(names_of(d), (std::vector<std::string>{"qv_dg_shop.customer", "qv_dg_shop.note", "qv_dg_shop.order_line",
                                                   "qv_dg_shop.orders", "qv_dg_ref.country (outside)"}));
  const DiagramTable& stub = d.tables.back();
  EXPECT_TRUE(stub.path.empty());
  EXPECT_TRUE(stub.columns.empty());
  const DiagramTable& customer = d.tables.front();
  EXPECT_EQ(customer.path, (std::vector<std::string>{pg("PGT_DATABASE"), "qv_dg_shop", "tables", "customer"}));
  ASSERT_EQ(customer.columns.size(), 3u);
  EXPECT_EQ(customer.columns[0], (DiagramColumn{"id", "integer", false, true}));
  EXPECT_EQ(customer.columns[2], (DiagramColumn{"country", "text", true, false}));

  // One link per key, the one leaving the schema pointing at the stub's name.
  std::vector<std::string> links;
  for (const auto& l : d.links) {
    std::string text = l.from + " -> " + l.to + " (";
    for (std::size_t i = 0; i < l.from_columns.size(); ++i)
      text += (i ? ", " : "") + l.from_columns[i] + "=" + l.to_columns[i];
    links.push_back(text + ")");
  }
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{
                       "qv_dg_shop.customer -> qv_dg_ref.country (country=code)",
                       "qv_dg_shop.note -> qv_dg_shop.note (parent=id)",
                       "qv_dg_shop.order_line -> qv_dg_shop.orders (order_id=id)",
                       "qv_dg_shop.orders -> qv_dg_shop.customer (customer_id=id)",
                   }));

  // On the wire every field is in camel case.
  auto raw = read_diagram(s, "qv_dg_shop");
  const Json* first_link = raw.value.find("links");
  ASSERT_TRUE(first_link && first_link->is_array() && !first_link->as_array().empty());
  EXPECT_TRUE(first_link->as_array()[0].find("fromColumns"));
  EXPECT_TRUE(first_link->as_array()[0].find("toColumns"));

  // A schema whose keys stay inside it gets no stub.
  Diagram ref = diagram_of(s, "qv_dg_ref");
  EXPECT_EQ(names_of(ref), (std::vector<std::string>{"qv_dg_ref.country"}));
  EXPECT_TRUE(ref.links.empty());
}

TEST_F(DiagramCommands, TheLimitCountsTheStubs) {
  // 199 tables with two keys leaving for two tables of another schema make
  // 201 boxes; 200 tables with nothing leaving are answered whole.
  diagram_sql("diagram_limit",
              "drop schema if exists qv_dg_199 cascade; drop schema if exists qv_dg_200 cascade;\n"
              "drop schema if exists qv_dg_far cascade;\n"
              "create schema qv_dg_far; create schema qv_dg_199; create schema qv_dg_200;\n"
              "create table qv_dg_far.a (id integer primary key); create table qv_dg_far.b (id integer primary key);\n"
              "do $$ begin for i in 1..200 loop\n"
              "  if i < 200 then execute format('create table qv_dg_199.t%s (id integer primary key, ref integer)', "
              "lpad(i::text, 3, '0')); end if;\n"
              "  execute format('create table qv_dg_200.t%s (id integer primary key)', lpad(i::text, 3, '0'));\n"
              "end loop; end $$;\n"
              "alter table qv_dg_199.t001 add foreign key (ref) references qv_dg_far.a (id);\n"
              "alter table qv_dg_199.t002 add foreign key (ref) references qv_dg_far.b (id);\n");
  std::string s = open_pg();

  auto over = read_diagram(s, "qv_dg_199");
  EXPECT_EQ(kind_of(over), "Internal");
  EXPECT_EQ(message_of(over), "this schema holds 201 tables and a diagram carries 200");

  Diagram full = diagram_of(s, "qv_dg_200");
  EXPECT_EQ(full.tables.size(), kDiagramTableLimit);
  for (const auto& t : full.tables) EXPECT_FALSE(t.outside) << t.name;
}

TEST_F(DiagramCommands, RefusalsComeFromTheSessionAndTheDriver) {
  std::string s = open_pg();
  struct Case {
    const char* what;
    std::string session;
    std::vector<std::string> path;
    const char* kind;
    std::string message;
  };
  const Case cases[] = {
      {"no such session", "nobody", {pg("PGT_DATABASE"), "public"}, "Internal", "no session with id nobody"},
      {"a folder rather than a schema",
       s,
       {pg("PGT_DATABASE"), "public", "tables"},
       "Internal",
       "a diagram is drawn of a schema"},
  };
  for (const auto& c : cases) {
    Json args = Json::object();
    args.push("sessionId", Json(c.session));
    args.push("path", to_json(c.path));
    auto a = start("read_diagram", std::move(args)).get();
    EXPECT_EQ(kind_of(a), c.kind) << c.what;
    EXPECT_EQ(message_of(a), c.message) << c.what;
  }
}

// The export and the duty check need no server: the statement commands' own
// fixture suffices.
class DiagramWithoutServer : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    register_diagram(d, DiagramServices{&runtime, sessions, chosen});
  }
  shell::CallAnswer export_to(const std::string& file, const std::string& svg) {
    Json args = Json::object();
    args.push("file", Json(file));
    args.push("svg", Json(svg));
    return start("export_diagram", std::move(args)).get();
  }
  std::filesystem::path picked(const std::string& name) {
    auto p = folder / name;
    chosen->remember(p.string());
    return p;
  }
  static bool exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  }
  static std::filesystem::path part_of(const std::filesystem::path& p) { return p.string() + ".quorvantel-part"; }
};

TEST_F(DiagramWithoutServer, ADriverWithoutKeysIsRefusedBeforeItIsAsked) {
  // A session whose driver lists every duty but the diagram: the refusal is
  // the session's, not the driver's own answer to being asked.
  auto script = std::make_shared<driver::testing::FakeScript>();
  driver::testing::FakeDriver fake(script, DbKind::Postgres);
  driver::ConnectRequest req;
  req.config = std::make_shared<ConnectionConfig>();
  auto conn = qvtest::run_on(runtime, fake.open_connection(req, std::nullopt));
  ASSERT_TRUE(conn);
  session::SessionEntry e;
  e.info.id = SessionId{"no-diagram"};
  e.info.capabilities = fake.kind_capabilities();
  std::erase(e.info.capabilities.duties, Duty::Diagram);
  e.info.shares_one_connection = true;
  e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(*conn));
  ASSERT_TRUE(sessions->insert_session("no-diagram", std::move(e)));

  Json args = Json::object();
  args.push("sessionId", Json("no-diagram"));
  args.push("path", to_json(std::vector<std::string>{"db", "s"}));
  auto a = start("read_diagram", std::move(args)).get();
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a), "this driver declares no relationships between tables");
}

const char kDiagramPicture[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>a&lt;b &#x444;</text></svg>";

TEST_F(DiagramWithoutServer, APathNotChosenInTheDialogIsNeverTouched) {
  auto target = folder / "unchosen.svg";
  auto a = export_to(target.string(), kDiagramPicture);
  EXPECT_EQ(kind_of(a), "Refused");
  EXPECT_EQ(message_of(a),
            "this application reads and writes only files chosen in its own dialog, and that one was not");
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(part_of(target)));
}

TEST_F(DiagramWithoutServer, AChosenFileIsReplacedWholeAndNoPartFileStays) {
  auto target = picked("schema.svg");
  std::ofstream(target) << "an older picture that is longer than the new one, to show nothing of it is left";
  // A part file left by an export that died does not stop this one.
  std::ofstream(part_of(target)) << "left over";
  auto a = export_to(target.string(), kDiagramPicture);
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(diagram_file_text(target), kDiagramPicture);
  EXPECT_FALSE(exists(part_of(target)));

  // An empty picture is an empty file, not a refusal.
  a = export_to(target.string(), "");
  ASSERT_EQ(a.kind, shell::CallAnswer::Kind::Ok) << write_json(a.value);
  EXPECT_EQ(diagram_file_text(target), "");
  EXPECT_FALSE(exists(part_of(target)));
}

TEST_F(DiagramWithoutServer, AChosenPathStillPassesTheExportChecks) {
  std::filesystem::create_directories(folder / "dir.svg");
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"relative.svg", "an export needs an absolute path, and this one is relative"},
      {(folder / "ends-in/").string(), "an export needs a file name, and that path ends in a separator"},
      {(folder / "dir.svg").string(), "that path is a directory"},
      {(folder / "missing" / "x.svg").string(), "the folder of that path does not exist"},
  };
  for (const auto& c : cases) {
    chosen->remember(c.path);
    auto a = export_to(c.path, kDiagramPicture);
    EXPECT_EQ(kind_of(a), "Refused") << c.path;
    EXPECT_EQ(message_of(a), c.message) << c.path;
  }
  EXPECT_FALSE(exists(folder / "missing"));
}

}  // namespace
