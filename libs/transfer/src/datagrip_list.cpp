// A DataGrip list: "data-source" elements whose address is a JDBC URL, with
// the jump hosts they name kept in "sshConfigs.xml" beside the list.
//
// pugixml reads the structure only: it never reads a document type, so no
// entity of the file's own is ever defined or expanded, and escapes are left
// in place for the decoder below, which knows the five predefined entities
// and character references and nothing else.
#include <pugixml.hpp>

#include "messages.h"
#include "qv/core/ascii_case.h"
#include "qv/core/json.h"
#include "qv/transfer/connection_list.h"
#include "qv/core/text_util.h"
#include "source_entry.h"

namespace qv::transfer {

namespace {

constexpr unsigned kParseFlags = pugi::parse_eol | pugi::parse_wconv_attribute;

// The character a reference's name stands for, or none.
std::optional<char32_t> entity_value(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9')          ? c - '0'
            : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                            : -1;
    if (d < 0) return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  // Only characters XML allows.
  bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                 (v >= 0x10000 && v <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Decodes the references of a text. An unknown or broken one adds nothing
// (text) or spoils the whole value (an attribute, which then counts as empty).
struct Decoded {
  std::string text;
  bool whole = true;
};
Decoded decode_references(std::string_view raw) {
  Decoded d;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      d.text.push_back(raw[i++]);
      continue;
    }
    auto semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) {
      d.whole = false;
      break;
    }
    if (auto c = entity_value(raw.substr(i + 1, semi - i - 1))) text::append_utf8(d.text, *c);
    else d.whole = false;
    i = semi + 1;
  }
  return d;
}

std::string attribute(const pugi::xml_node& n, const char* name) {
  auto d = decode_references(n.attribute(name).value());
  return d.whole ? std::move(d.text) : std::string();
}

std::string_view local_name(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text as an XML reader sees it: invalid UTF-8 replaced, a leading byte
// order mark dropped.
std::string decoded_text(std::string_view bytes) {
  std::string text = repair_utf8(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

struct Parsed {
  pugi::xml_document doc;
  bool has_element = false;
};

Result<void, AppError> parse_into(const std::string& text, Parsed& out) {
  auto r = out.doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  if (r.status == pugi::status_no_document_element) return {};
  if (!r) return err(AppError::internal(msg::not_xml_at(static_cast<std::size_t>(r.offset))));
  out.has_element = true;
  return {};
}

struct JumpHost {
  std::string id, host, port, username, auth_type, key_path;
};

// Visits every node under `root` in document order: `start` at each node,
// `end` after the last node inside an element. A loop, not a recursion: an
// import file may nest as deep as its size allows, far past a thread's stack.
template <class Start, class End>
void walk_in_order(const pugi::xml_node& root, Start&& start, End&& end) {
  pugi::xml_node node = root.first_child();
  while (node) {
    start(node);
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    for (;;) {
      if (node.type() == pugi::node_element) end(node);
      if (pugi::xml_node next = node.next_sibling()) {
        node = next;
        break;
      }
      node = node.parent();
      if (!node || node == root) return;
    }
  }
}

void collect_jump_hosts(const pugi::xml_node& root, std::vector<JumpHost>& out) {
  walk_in_order(
      root,
      [&](const pugi::xml_node& n) {
        if (n.type() != pugi::node_element || local_name(n.name()) != "sshConfig") return;
        out.push_back(JumpHost{attribute(n, "id"), attribute(n, "host"), attribute(n, "port"), attribute(n, "username"),
                               attribute(n, "authType"), attribute(n, "keyPath")});
      },
      [](const pugi::xml_node&) {});
}

struct Record {
  std::string name;
  std::string user_name;
  std::optional<std::string> jdbc_url;
  bool has_jump = false;
  std::string ssh_config_id;
  std::optional<std::string> enabled;
};

enum class Target : std::uint8_t { None, JdbcUrl, UserName, Enabled, SshConfigId };

// Walks the document in order, as a stream of start tags, texts and end
// tags, keeping the one open record and the field the next text belongs to.
class DataSourceWalk {
 public:
  std::vector<Record> finish() {
    close_record();
    return std::move(records_);
  }

  void walk(const pugi::xml_node& root) {
    walk_in_order(
        root,
        [this](const pugi::xml_node& n) {
          if (n.type() == pugi::node_pcdata) text(n.value());
          else if (n.type() == pugi::node_element) start(local_name(n.name()), n);
        },
        [this](const pugi::xml_node& n) { end(local_name(n.name())); });
  }

 private:
  void close_record() {
    if (open_) records_.push_back(std::move(*open_));
    open_.reset();
  }

  void start(std::string_view name, const pugi::xml_node& n) {
    target_ = Target::None;
    if (name == "data-source") {
      close_record();
      open_ = Record{};
      open_->name = attribute(n, "name");
      in_ssh_ = false;
    } else if (name == "jdbc-url") {
      target_ = Target::JdbcUrl;
    } else if (name == "user-name") {
      target_ = Target::UserName;
    } else if (name == "enabled") {
      target_ = Target::Enabled;
    } else if (name == "ssh-config-id") {
      if (in_ssh_) target_ = Target::SshConfigId;
    } else if (name == "ssh-properties") {
      in_ssh_ = true;
      if (open_) {
        open_->has_jump = true;
        open_->ssh_config_id.clear();
        open_->enabled.reset();
      }
    }
  }

  void text(std::string_view raw) {
    if (!open_ || target_ == Target::None) return;
    std::string t = decode_references(raw).text;
    switch (target_) {
      case Target::JdbcUrl: open_->jdbc_url = open_->jdbc_url.value_or("") + t; break;
      case Target::UserName: open_->user_name += t; break;
      case Target::Enabled:
        if (open_->has_jump) open_->enabled = open_->enabled.value_or("") + t;
        break;
      case Target::SshConfigId:
        if (open_->has_jump) open_->ssh_config_id += t;
        break;
      case Target::None: break;
    }
  }

  void end(std::string_view name) {
    target_ = Target::None;
    if (name == "data-source") close_record();
    if (name == "ssh-properties") in_ssh_ = false;
  }

  std::vector<Record> records_;
  std::optional<Record> open_;
  Target target_ = Target::None;
  bool in_ssh_ = false;
};

void resolve_jump_host(const Record& r, const std::vector<JumpHost>& hosts, SourceEntry& e) {
  if (!r.has_jump) return;
  e.tunnel = SourceEntry::Tunnel::Unresolved;
  if (!r.enabled) return;
  std::string_view enabled = text::trim_white_space(*r.enabled);
  if (qv::text::ascii_iequals(enabled, "false")) {
    e.tunnel = SourceEntry::Tunnel::None;
    return;
  }
  if (!qv::text::ascii_iequals(enabled, "true")) return;
  std::string_view id = text::trim_white_space(r.ssh_config_id);
  if (id.empty()) return;
  const JumpHost* found = nullptr;
  for (const auto& h : hosts)
    if (h.id == id) {
      found = &h;
      break;
    }
  if (!found || found->host.empty() || found->username.empty()) return;
  std::uint16_t port = 22;
  std::string_view port_text = text::trim_white_space(found->port);
  if (!port_text.empty()) {
    auto p = read_port_text(port_text);
    if (!p || *p == 0) return;
    port = *p;
  }
  TunnelAuth auth;
  std::string_view method = text::trim_white_space(found->auth_type);
  if (method == "OPEN_SSH") {
    auth.value = TunnelAuth::Agent{};
  } else if (method == "PASSWORD") {
    auth.value = TunnelAuth::Password{};
  } else if (method == "KEY_PAIR") {
    std::string_view path = text::trim_white_space(found->key_path);
    if (path.empty() || has_path_macro(path)) return;
    auth.value = TunnelAuth::KeyFile{std::string(path)};
  } else {
    return;
  }
  e.tunnel = SourceEntry::Tunnel::Resolved;
  e.jump = TunnelConfig{found->host, port, found->username, std::move(auth)};
}

}  // namespace

Result<std::vector<SourceEntry>, AppError> read_datagrip_entries(std::string_view list,
                                                                 std::optional<std::string_view> jump_hosts) {
  std::vector<JumpHost> hosts;
  if (jump_hosts) {
    std::string text = decoded_text(*jump_hosts);
    Parsed parsed;
    if (auto r = parse_into(text, parsed); !r) return err(std::move(r.error()));
    if (!parsed.has_element) return err(AppError::internal(std::string(msg::no_jump_host_element)));
    collect_jump_hosts(parsed.doc, hosts);
  }
  std::string text = decoded_text(list);
  Parsed parsed;
  if (auto r = parse_into(text, parsed); !r) return err(std::move(r.error()));
  DataSourceWalk walk;
  walk.walk(parsed.doc);
  std::vector<SourceEntry> out;
  for (auto& r : walk.finish()) {
    SourceEntry e;
    e.name = r.name;
    e.username = std::string(text::trim_white_space(r.user_name));
    if (r.jdbc_url) {
      if (auto a = parse_jdbc_url(text::trim_white_space(*r.jdbc_url))) {
        e.driver = std::move(a->driver);
        e.host = std::move(a->host);
        e.port = a->port;
        e.database = std::move(a->database);
      }
    }
    resolve_jump_host(r, hosts, e);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qv::transfer
