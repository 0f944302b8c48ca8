// Admission: the connections that have shown no credential yet. Any local
// process can open them, so past a limit the oldest make room, the one that
// waits idle for a request first. Which one goes is decided here; how it is
// told (a 503 written on its own strand) is the server's (bridge.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qv::shell::bridge {

// What admission knows of one accepted connection; the server's connection
// record extends it with its stream.
struct Stranger {
  std::uint64_t id = 0;
  std::atomic<bool> idle{false};  // waiting for a request, nothing of it read yet
  bool trusted = false;           // has shown a credential (or exchanged a launch address); its strand only
  // Made room for another: answered 503 and closed, never dropped without
  // a word. Set on its strand; `answered` once the 503 was written.
  bool shed = false;
  bool answered = false;
};

// A quarter of the descriptors this process may hold, from 16 to 512.
std::size_t default_stranger_limit();

class Admission {
 public:
  // `limit` connections without a credential at most; 0: the default.
  explicit Admission(std::size_t limit) : limit_(limit == 0 ? default_stranger_limit() : limit) {}

  // Numbers a new connection and counts it among the strangers; answers how
  // many must make room for it.
  std::size_t admit(const std::shared_ptr<Stranger>& s);
  // It has shown a credential: it never has to make room again.
  void trust(Stranger& s);
  // It has closed.
  void forget(const Stranger& s);
  // Takes the one to make room off the list: the oldest that waits idle for
  // a request, else the oldest at all, never `except`. None when no other is
  // left; a null pointer when the chosen one closed meanwhile.
  std::optional<std::shared_ptr<Stranger>> choose(std::uint64_t except);

 private:
  std::size_t limit_;
  std::mutex mu_;
  // Oldest first.
  std::map<std::uint64_t, std::weak_ptr<Stranger>> strangers_;
  std::uint64_t next_ = 0;
};

}  // namespace qv::shell::bridge
