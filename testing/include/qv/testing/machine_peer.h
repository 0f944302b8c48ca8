// A paired machine of fixed answers for the device side's tests: the
// machine-peer mode of libs/serve/tests/clients.py, on a loopback port, with
// a certificate made here so that the test holds its pin. Every request is
// answered with one status and one body padded to an exact size; see the
// script for its two extra routes (/connections, /close).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv/serve/identity.h"

namespace qvtest {

class MachinePeer {
 public:
  // kind: "apperror", "list", "paired", "doc", "many" (a list of zeros), or
  // "silent" (reads the request and never answers) or "stall" (sends the
  // head and the body's first bytes, then nothing) or "trickle" (the same,
  // then a blank now and then without end) or "h2-pings" (HTTP/2 chosen by
  // ALPN, the head and the body's first bytes, then only pings) or "twice"
  // (answers the Nth POST with {"n":N}; GET /stale then sends an answer
  // nobody asked for on that POST's connection). With
  // `second_certificate`, every connection after the first shows another
  // certificate.
  MachinePeer(const std::string& script, long status, std::size_t size, const std::string& kind,
              bool second_certificate = false) {
    char tmpl[] = "/tmp/qv-machine-peer.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::vector<std::string> argv{"/usr/bin/python3",   script, "machine-peer",
                                  "127.0.0.1",          "0",    std::to_string(status),
                                  std::to_string(size), kind};
    for (int i = 0; i < (second_certificate ? 2 : 1); ++i) {
      auto made = qv::serve::make_identity("127.0.0.1");
      if (!made.ok()) return;
      if (i == 0) fingerprint_ = made->fingerprint;
      const std::string base = dir_ + "/id" + std::to_string(i);
      std::ofstream(base + ".der", std::ios::binary)
          .write(reinterpret_cast<const char*>(made->certificate_der.data()),
                 static_cast<std::streamsize>(made->certificate_der.size()));
      std::ofstream(base + ".key", std::ios::binary)
          .write(reinterpret_cast<const char*>(made->private_key_der.data()),
                 static_cast<std::streamsize>(made->private_key_der.size()));
      argv.push_back(base + ".der");
      argv.push_back(base + ".key");
    }
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[32] = {};
    if (out_ && fgets(line, sizeof line, out_)) port_ = std::atoi(line);
  }
  ~MachinePeer() {
    stop();
    if (out_) fclose(out_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  MachinePeer(const MachinePeer&) = delete;
  MachinePeer& operator=(const MachinePeer&) = delete;

  bool ready() const { return port_ > 0; }
  // Blocks until the peer writes this line (the kinds "silent" and "stall"
  // write "asked" once a request has reached them); false if it ends first.
  bool wait_for_line(const std::string& want) {
    char line[256];
    while (out_ && fgets(line, sizeof line, out_))
      if (std::string(line, strcspn(line, "\n")) == want) return true;
    return false;
  }
  // Ends the peer, and with it every connection it holds.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string at() const { return "127.0.0.1:" + std::to_string(port_); }
  // The first certificate's pin.
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  std::string dir_;
  std::string fingerprint_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

}  // namespace qvtest
