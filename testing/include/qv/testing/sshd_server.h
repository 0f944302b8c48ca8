// A throw-away OpenSSH server on a free loopback port, with its own host key
// and user keys in a private temporary folder, for the tests of jump hosts.
// It runs as the test's user (root in CI: StrictModes is off and the keys'
// folder is the test's own); tests skip when sshd is not installed.
//
//   qvtest::SshServer sshd;
//   if (!sshd.skip.empty()) GTEST_SKIP() << sshd.skip;
//   ... "127.0.0.1", sshd.port, qvtest::SshServer::user(), sshd.key ...
#pragma once

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include "qv/testing/test_support.h"

namespace qvtest {

class SshServer {
 public:
  TempDir dir{"sshd"};
  std::uint16_t port = 0;
  std::string host_fingerprint;  // "SHA256:...", as ssh-keygen -l prints it
  std::string host_pub_line;     // host.pub as written
  std::string host_algorithm = "ssh-ed25519";
  // Key files: `key` and `enc_key` (passphrase "phrase") are authorised,
  // `other_key` is not.
  std::string key, enc_key, other_key;
  std::string skip;  // why the server is not there; empty when it runs

  SshServer() {
    if (access("/usr/sbin/sshd", X_OK) != 0) {
      skip = "sshd is not installed (scripts/setup installs openssh-server)";
      return;
    }
    const std::string d = dir.path.string();
    mkdir("/run/sshd", 0755);  // the privilege separation folder sshd insists on
    if (run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id -C id") != 0 ||
        run("ssh-keygen -q -t ed25519 -N phrase -f " + d + "/id_enc -C enc") != 0 ||
        run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id_other -C other") != 0 ||
        run("cat " + d + "/id.pub " + d + "/id_enc.pub > " + d + "/authorized_keys") != 0 || !new_host_key()) {
      skip = "ssh-keygen failed";
      return;
    }
    key = d + "/id";
    enc_key = d + "/id_enc";
    other_key = d + "/id_other";
    port = serve_on_free_port(proc, [this](std::uint16_t p) {
      port = p;
      return launch();
    });
    if (port == 0) skip = "sshd did not start: " + read_file(dir.path / "sshd.log");
  }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // The listener ends; sessions already open keep their own processes.
  void stop() { proc.stop(); }
  // Listens again on the same port (sshd binds with SO_REUSEADDR).
  void start() {
    proc = launch();
    if (!await_listening(proc, port))
      skip = "sshd did not start again on port " + std::to_string(port) + ": " + read_file(dir.path / "sshd.log");
  }
  // A fresh host key (of the same algorithm); takes effect at the next start.
  bool new_host_key() {
    const std::string d = dir.path.string();
    std::remove((d + "/host").c_str());
    std::remove((d + "/host.pub").c_str());
    if (run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host -C host") != 0) return false;
    host_pub_line = read_file(dir.path / "host.pub");
    std::string out;
    if (run("ssh-keygen -lf " + d + "/host.pub", &out) != 0) return false;
    host_fingerprint = out.substr(out.find(' ') + 1);
    host_fingerprint = host_fingerprint.substr(0, host_fingerprint.find(' '));
    return host_fingerprint.size() == 50;
  }

  // The processes sshd forked for connections that are still open.
  int open_sessions() const {
    if (proc.pid <= 0) return 0;
    int n = 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
      // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
      auto close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == proc.pid && state != 'Z')
        ++n;
    }
    closedir(d);
    return n;
  }
  std::string log_text() const { return read_file(dir.path / "sshd.log"); }

  // The user the tests log in as with keys.
  static std::string user() {
    passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
  }
  // A user with a fresh password for password logins ("qvtest"); only root
  // can make one, so none otherwise.
  static std::optional<std::string> password_user() {
    if (getuid() != 0) return std::nullopt;
    std::string pw = "pw-" + std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr));
    run("id qvtest >/dev/null 2>&1 || useradd -M -s /bin/sh qvtest");
    if (run("echo 'qvtest:" + pw + "' | chpasswd") != 0) return std::nullopt;
    return pw;
  }

 private:
  // sshd on `port`, with the configuration written for it.
  Child launch() {
    const std::string d = dir.path.string();
    write_file(dir.path / "sshd_config",
               "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                   "/host\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " + d +
                   "/authorized_keys\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                   "PermitRootLogin yes\nAllowTcpForwarding yes\nPermitOpen any\nLogLevel VERBOSE\n");
    return Child({"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"}, {}, false, d + "/sshd.log");
  }
  Child proc;
};

}  // namespace qvtest
