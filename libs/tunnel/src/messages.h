// Every sentence the tunnel says to a person: host key refusals, login
// failures and channels the server or this side refused.
#pragma once

#include <string>
#include <string_view>

namespace qv::tunnel::msg {

// Host key refusals.
inline std::string key_changed_at_line(std::size_t line) {
  return "the host key changed: known_hosts line " + std::to_string(line) +
         " records another key for this host. refused";
}
inline constexpr std::string_view kKeyChangedFromConfirmed =
    "the host key changed: it no longer matches the fingerprint confirmed for this connection. refused";
inline std::string key_downgraded(std::string_view offered, std::string_view known) {
  return "the host offered a " + std::string(offered) + " key where a " + std::string(known) +
         " key was confirmed. refused";
}
inline std::string unknown_host_key(std::string_view algorithm, std::string_view fingerprint) {
  return "unknown host key: " + std::string(algorithm) + " " + std::string(fingerprint) +
         ". confirm it before connecting";
}
inline std::string no_known_hosts(std::string_view algorithm, std::string_view fingerprint) {
  return "no known_hosts file yet: this host offers " + std::string(algorithm) + " " + std::string(fingerprint) +
         ". confirm it before connecting";
}

// Logins, key files, the agent and channels.
inline constexpr std::string_view kKexTimeout =
    "the ssh server accepted the connection and did not finish key exchange";
inline constexpr std::string_view kLoginTimeout = "the ssh server finished key exchange and did not answer the login";
inline constexpr std::string_view kKeyLinkDangles = "the path is a symbolic link to a file that does not exist";
inline constexpr std::string_view kKeyLinkLoops = "the path is a symbolic link that leads round in a loop";
inline constexpr std::string_view kKeyNotRegularFile = "the path does not name a regular file";
inline constexpr std::string_view kKeyNotUtf8 = "the file is not UTF-8 text";
inline constexpr std::string_view kKeyUnknownFormat =
    "the file is not a private key in a known format, or it is damaged";
inline constexpr std::string_view kNoAgentListening = "no ssh agent is listening: ";
inline constexpr std::string_view kAgentDidNotAnswer = "the ssh agent did not answer: ";
inline constexpr std::string_view kAgentClosed = "the ssh agent did not answer: the agent closed the connection";
inline constexpr std::string_view kAgentRefused = "the ssh agent did not answer: the agent refused the request";
inline constexpr std::string_view kConnectionFailed = "ssh connection failed: ";
inline constexpr std::string_view kNoPasswordSecret = "no secret was given for password authentication";
inline constexpr std::string_view kKeyNeedsPassphrase = "this key file is encrypted and needs a passphrase";
inline constexpr std::string_view kWrongPassphrase =
    "the key file did not open with that passphrase. check it and try again";
inline constexpr std::string_view kKeyUnreadable = "the key file could not be read: ";
inline constexpr std::string_view kNoAgentSocket = "no ssh agent is listening: SSH_AUTH_SOCK is not set";
inline constexpr std::string_view kAgentHoldsNoKeys =
    "the ssh agent is running but holds no keys. add one with ssh-add";
inline constexpr std::string_view kAgentWouldNotSign = "the ssh agent would not sign: ";
inline constexpr std::string_view kChannelRefused = "ssh channel refused: ";
inline constexpr std::string_view kChannelConnectionEnded = "ssh channel refused: the tunnel's connection has ended";
inline constexpr std::string_view kSocketNameNotPlain =
    "ssh channel refused: the local socket name is not a plain file name";
inline constexpr std::string_view kSocketPathTooLong = "ssh channel refused: the local socket path is too long";
inline constexpr std::string_view kTunnelClosed = "the tunnel was closed";
// Why a tunnel ended itself: its jump host stopped answering.
inline std::string keepalives_unanswered(unsigned count, long long seconds) {
  return "the jump host did not answer " + std::to_string(count) + " keepalives in " + std::to_string(seconds) +
         " seconds";
}
inline constexpr std::string_view kConnectionEnded = "the tunnel's connection has ended";
inline constexpr std::string_view kClientCouldNotStart = "ssh connection failed: the ssh client could not start";
inline constexpr std::string_view kHostPresentedCertificate =
    "ssh connection failed: the host presented a certificate instead of a host key";
inline constexpr std::string_view kHostKeyUnreadable = "ssh connection failed: the host key cannot be read";
inline std::string ssh_refused(std::string_view method) {
  return "the ssh server refused " + std::string(method) + " authentication";
}
inline std::string key_file_too_large(std::size_t kib) {
  return "the file is larger than a key file can be (" + std::to_string(kib) + " KiB)";
}

// The log's words.
inline constexpr std::string_view kLogTarget = "quorvantel_tunnel";
inline constexpr std::string_view kAlgorithmsNotOffered =
    "this ssh client does not know some algorithms of the tunnel's list, and does not offer them";

// Encryption: setting it up and the handshake.
inline constexpr std::string_view kSetUp = "encryption cannot be set up: ";
inline constexpr std::string_view kCaUnreadable =
    "encryption cannot be set up: the CA file cannot be read as certificates";
inline constexpr std::string_view kTrustStoreEmpty = "the machine's trust store gave no certificate";
inline constexpr std::string_view kHostNotCertificateName = "the host is not a name a certificate can carry";
inline constexpr std::string_view kNoTlsReason = "the TLS library gave no reason";
inline constexpr std::string_view kUnknownTlsFailure = "unknown TLS failure";
inline constexpr std::string_view kEndedDuringTls = "the connection ended during the TLS exchange";
inline constexpr std::string_view kCertificateWanted =
    "the server asks for a certificate from this computer, and this connection has none to present";
inline constexpr std::string_view kCertificateRefused = "the server's certificate was refused: ";
inline constexpr std::string_view kNoHandshake = "the server did not complete a TLS handshake: ";

}  // namespace qv::tunnel::msg
