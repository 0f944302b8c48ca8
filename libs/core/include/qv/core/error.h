// The one error every command answers with, and the judgement on an SSH
// server's host key that it carries when a key has to be decided on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

// What local knowledge (the connection's pin and the known-hosts file) says
// about the key an SSH server has just offered.
struct HostKeyVerdict {
  struct Trusted {
    friend bool operator==(const Trusted&, const Trusted&) = default;
  };
  struct Changed {
    std::optional<std::uint32_t> line;  // null when the connection's own pin stopped matching
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  struct Downgraded {
    std::string known;
    std::string offered;
    friend bool operator==(const Downgraded&, const Downgraded&) = default;
  };
  struct Unknown {
    std::string fingerprint;
    std::string algorithm;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct NoFile {
    std::string fingerprint;
    std::string algorithm;
    friend bool operator==(const NoFile&, const NoFile&) = default;
  };
  std::variant<Trusted, Changed, Downgraded, Unknown, NoFile> value;

  friend bool operator==(const HostKeyVerdict&, const HostKeyVerdict&) = default;
};

struct AppError {
  struct Connection {
    std::string message;
    bool retriable;
    friend bool operator==(const Connection&, const Connection&) = default;
  };
  struct Query {
    std::string message;
    std::optional<std::string> sqlstate;
    std::optional<std::uint32_t> position;  // one-based, in Unicode characters
    friend bool operator==(const Query&, const Query&) = default;
  };
  struct Tunnel {
    std::string message;
    friend bool operator==(const Tunnel&, const Tunnel&) = default;
  };
  struct HostKey {
    std::string message;
    HostKeyVerdict verdict;
    friend bool operator==(const HostKey&, const HostKey&) = default;
  };
  struct PasswordNeeded {
    std::string message;
    friend bool operator==(const PasswordNeeded&, const PasswordNeeded&) = default;
  };
  struct Secrets {
    std::string message;
    // The vault is locked (no store is open), which the master password
    // mends; the one thing a page tells this refusal by.
    bool locked = false;
    friend bool operator==(const Secrets&, const Secrets&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Refused {
    std::string message;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Internal {
    std::string message;
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  struct NoFile {
    bool folder;
    friend bool operator==(const NoFile&, const NoFile&) = default;
  };
  std::variant<Connection, Query, Tunnel, HostKey, PasswordNeeded, Secrets, Cancelled, Refused, Internal, NoFile> value;

  friend bool operator==(const AppError&, const AppError&) = default;

  // Builders for the common cases.
  static AppError connection(std::string message, bool retriable) {
    return AppError{Connection{std::move(message), retriable}};
  }
  static AppError query(std::string message, std::optional<std::string> sqlstate = std::nullopt,
                        std::optional<std::uint32_t> position = std::nullopt) {
    return AppError{Query{std::move(message), std::move(sqlstate), position}};
  }
  static AppError tunnel(std::string message) { return AppError{Tunnel{std::move(message)}}; }
  static AppError password_needed(std::string message) { return AppError{PasswordNeeded{std::move(message)}}; }
  static AppError secrets(std::string message) { return AppError{Secrets{std::move(message)}}; }
  static AppError secrets_locked(std::string message) { return AppError{Secrets{std::move(message), true}}; }
  static AppError cancelled() { return AppError{Cancelled{}}; }
  static AppError refused(std::string message) { return AppError{Refused{std::move(message)}}; }
  static AppError internal(std::string message) { return AppError{Internal{std::move(message)}}; }
  static AppError no_file(bool folder) { return AppError{NoFile{folder}}; }
};

// The one-line text of an error: a fixed prefix and the message ("connection
// failed: ...", "cancelled", "there is no file at that path", ...). A host-key
// error shows its message only, never the verdict.
std::string display_app_error(const AppError& e);

// The error a verdict turns into: none for Trusted, otherwise HostKey carrying
// the verdict with the given sentence as its message.
std::optional<AppError> refusal(const HostKeyVerdict& verdict, std::string message);

}  // namespace qv

QV_PAYLOAD(qv::HostKeyVerdict::Changed, QV_F(line, "The known-hosts line that records another key; null for the pin."));
QV_PAYLOAD(qv::HostKeyVerdict::Downgraded, QV_F(known, "The algorithm the host is known under."),
           QV_F(offered, "The algorithm of the key it presented."));
QV_PAYLOAD(qv::HostKeyVerdict::Unknown, QV_F(fingerprint, "The offered key's fingerprint."),
           QV_F(algorithm, "The offered key's algorithm."));
QV_PAYLOAD(qv::HostKeyVerdict::NoFile, QV_F(fingerprint, "The offered key's fingerprint."),
           QV_F(algorithm, "The offered key's algorithm."));
QV_TAGGED(qv::HostKeyVerdict, "quorvantel_core::connection",
          "What local knowledge says about the key an SSH server has just offered.",
          qv::desc::opts().tag("state"),
          QV_ALT(Trusted, "The offered key matches what is known; never travels."),
          QV_ALT(Changed, "The key changed: a hard refusal."),
          QV_ALT(Downgraded, "Known under one algorithm, presented another: a hard refusal."),
          QV_ALT(Unknown, "No key is known for this host: a question."),
          QV_ALT(NoFile, "There is no known-hosts file at all: a question."));

QV_PAYLOAD(qv::AppError::Connection, QV_F(message, "What failed."),
           QV_F(retriable, "Whether the same attempt, unchanged, may succeed later."));
QV_PAYLOAD(qv::AppError::Query, QV_F(message, "The server's own text, unchanged."),
           QV_F(sqlstate, "The server's SQLSTATE code, where it gave one."),
           QV_F(position, "One-based offset in Unicode characters into the statement."));
QV_PAYLOAD(qv::AppError::Tunnel, QV_F(message, "What the jump host said or why it failed."));
QV_PAYLOAD(qv::AppError::HostKey, QV_F(message, "The tunnel code's sentence."),
           QV_F(verdict, "The judgement on the offered key; never trusted."));
QV_PAYLOAD(qv::AppError::PasswordNeeded, QV_F(message, "The driver's own error chain; never holds a password."));
QV_PAYLOAD(qv::AppError::Secrets, QV_F(message, "Why the secret store failed."),
           QV_F(locked,
                "True when the vault is locked, so that the master password opens it; false for any other "
                "failure of the store.",
                qv::desc::Default));
QV_PAYLOAD(qv::AppError::Refused, QV_F(message, "The rule that refused the request."));
QV_PAYLOAD(qv::AppError::Internal, QV_F(message, "What went wrong."));
QV_PAYLOAD(qv::AppError::NoFile, QV_F(folder, "True when something is at the path and it is a folder."));
QV_TAGGED(qv::AppError, "quorvantel_core::error", "The one error every command answers with.",
          qv::desc::opts().no_rename().tag("kind").content("data"),
          QV_ALT(Connection, "Reaching or keeping a connection failed."),
          QV_ALT(Query, "The server refused a statement."),
          QV_ALT(Tunnel, "The SSH jump host failed or said no."),
          QV_ALT(HostKey, "The SSH server's host key has to be decided on, or was refused."),
          QV_ALT(PasswordNeeded, "The server asked for a password and nothing sent satisfied it."),
          QV_ALT(Secrets, "The secret store failed."),
          QV_ALT(Cancelled, "The operation was cancelled."),
          QV_ALT(Refused, "A rule of this program refused the request."),
          QV_ALT(Internal, "A fault of the program, or a failure without a variant of its own."),
          QV_ALT(NoFile, "A path names no file."));
