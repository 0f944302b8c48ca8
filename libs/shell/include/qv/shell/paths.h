// The program's per-user folders and the files the shell keeps in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/core/result.h"

namespace qv::shell {

// $XDG_STATE_HOME/quorvantel (else ~/.local/state/quorvantel), and the same
// for data and configuration.
std::string state_dir();
std::string data_dir();

// Creates the folder (and its parents) and makes it 0700; refuses a folder
// that belongs to another user.
Status ensure_private_dir(const std::string& dir);
// Writes a file 0600 through a temporary file and a rename.
Status write_private_file(const std::string& path, std::string_view content);
Result<std::string, std::string> read_file(const std::string& path);

// What the command-line client needs to reach the running program, kept in
// "bridge.json" in the state folder (readable by the user only).
struct BridgeAddress {
  std::uint16_t port = 0;
  std::string credential;
  long pid = 0;
};
Status write_bridge_address(const std::string& state, const BridgeAddress& a);
Result<BridgeAddress, std::string> read_bridge_address(const std::string& state);

}  // namespace qv::shell
