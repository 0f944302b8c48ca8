#include "qv/shell/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv/core/json.h"
#include "messages.h"

namespace qv::shell {
namespace {

std::string xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return std::string(v) + "/quorvantel";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/" + fallback + "/quorvantel";
}

}  // namespace

std::string state_dir() { return xdg("XDG_STATE_HOME", ".local/state"); }
std::string data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

Status ensure_private_dir(const std::string& dir) {
  std::string cur;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
      return err(std::string(msg::kCannotCreateFolder) + std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(std::string(msg::kFolderNotFolder));
  if (st.st_uid != ::geteuid()) return err(std::string(msg::kFolderBelongsAnotherUser));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return err(std::string(msg::kCannotMakeFolderPrivate) + std::string(std::strerror(errno)));
  return {};
}

Status write_private_file(const std::string& path, std::string_view content) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(std::string(msg::kCannotWriteFile) + std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(std::string(msg::kCannotWriteFile) + std::string(std::strerror(errno)));
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return err(std::string(msg::kCannotWriteFile) + std::string(std::strerror(errno)));
  }
  return {};
}

Result<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(std::string(msg::kCannotReadFile));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Status write_bridge_address(const std::string& state, const BridgeAddress& a) {
  if (auto d = ensure_private_dir(state); !d.ok()) return d;
  Json j = Json::object();
  j.push("port", static_cast<unsigned>(a.port));
  j.push("credential", a.credential);
  j.push("pid", a.pid);
  return write_private_file(state + "/bridge.json", write_json(j));
}

Result<BridgeAddress, std::string> read_bridge_address(const std::string& state) {
  std::string path = state + "/bridge.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(std::string(msg::kNoRunningCopy));
  if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) return err(std::string(msg::kBridgeFileReadable));
  auto text = read_file(path);
  if (!text.ok()) return err(std::move(text).error());
  auto j = parse_json(*text);
  if (!j.ok() || !j->is_object()) return err(std::string(msg::kBridgeFileNotJson));
  BridgeAddress a;
  const Json* port = j->find("port");
  const Json* cred = j->find("credential");
  const Json* pid = j->find("pid");
  if (!port || !port->is_integer() || !cred || !cred->is_string()) return err(std::string(msg::kBridgeFileLacksPort));
  a.port = static_cast<std::uint16_t>(port->as_uint());
  a.credential = cred->as_string();
  if (pid && pid->is_integer()) a.pid = static_cast<long>(pid->as_int());
  return a;
}

}  // namespace qv::shell
