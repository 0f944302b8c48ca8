// A throw-away server made by one of the scripts/*-test-server scripts
// (`start|stop|facts DIR`), kept in a private temporary folder of its own:
// the script starts it in a place under that folder and prints its facts as
// KEY=VALUE lines; stopping it runs the script's stop and removes the folder.
//
//   qvtest::ScriptServer s;
//   s.script = std::string(QV_SOURCE_DIR) + "/scripts/nats-test-server";
//   if (s.make_dir("qv-natstest") && s.start("", {"NT_PORT"})) ... s.fact("NT_PORT") ...
//   s.stop();
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

namespace qvtest {

struct ScriptServer {
  std::string script;                        // the script's path
  std::string place = "s";                   // the server's own folder, under `dir`
  std::string dir;                           // the private temporary folder; empty until made
  std::map<std::string, std::string> facts;  // what the script's start printed

  // The fact `key` the script printed, or "".
  std::string fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? std::string() : it->second;
  }

  // The folder the script is given: dir + "/" + place.
  std::string where() const { return dir + "/" + place; }

  // Makes the private folder /tmp/<tag>.XXXXXX; false when it cannot be made.
  bool make_dir(const std::string& tag) {
    std::string tmpl = "/tmp/" + tag + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    dir = tmpl;
    return true;
  }

  // Runs the script's start (with `args` after the folder, when there are
  // any) and reads the KEY=VALUE lines it prints into `facts`; true when the
  // script succeeded and printed every fact of `needed`.
  bool start(const std::string& args, std::initializer_list<const char*> needed) {
    std::string cmd = script + " start " + where();
    if (!args.empty()) cmd += " " + args;
    FILE* p = popen(cmd.c_str(), "r");
    char line[1024];
    while (p && fgets(line, sizeof line, p)) {
      std::string l(line);
      while (!l.empty() && l.back() == '\n') l.pop_back();
      auto eq = l.find('=');
      if (eq != std::string::npos) facts[l.substr(0, eq)] = l.substr(eq + 1);
    }
    bool ok = p && pclose(p) == 0;
    for (const char* key : needed) ok = ok && facts.count(key);
    return ok;
  }

  // Runs the script's restart: the server is shut down as an administrator
  // restarting the service does and started again on the same port with the
  // same data; true once it takes logins again.
  bool restart() const { return std::system((script + " restart " + where() + " >/dev/null").c_str()) == 0; }

  // Runs the script's stop, its output discarded (its error output too when
  // `quiet`), and removes the private folder.
  void stop(bool quiet = false) const {
    (void)std::system((script + " stop " + where() + (quiet ? " >/dev/null 2>&1" : " >/dev/null")).c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace qvtest
