// What a settings file said that this build did not obey, and which store
// protects the passwords now. Names and coordinates only: never a value out
// of the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class SettingsFault : std::uint8_t { Syntax, Data, Eof, Io, NotAnObject };

struct SettingsDamage {
  SettingsFault fault = SettingsFault::Syntax;
  std::uint32_t line = 0;    // from 1; 0 when no place goes with the fault
  std::uint32_t column = 0;  // from 1; 0 when no place goes with the fault
  friend bool operator==(const SettingsDamage&, const SettingsDamage&) = default;
};

struct SettingsReport {
  std::optional<SettingsDamage> damage;
  std::vector<std::string> rejected;  // wire names, byte order; empty when damaged
  friend bool operator==(const SettingsReport&, const SettingsReport&) = default;
};

enum class SecretStoreKind : std::uint8_t { OperatingSystem, EncryptedFile, Locked };

}  // namespace qv

QV_ENUM(qv::SettingsFault, "quorvantel_core::settings", "What can be wrong with a settings document.",
        QV_V(Syntax, "The text is not JSON."), QV_V(Data, "A value does not fit the shape asked of it."),
        QV_V(Eof, "The text ended inside a value."), QV_V(Io, "The file could not be read at all."),
        QV_V(NotAnObject, "The document parses and is not an object."));
QV_RECORD(qv::SettingsDamage, "quorvantel_core::settings", "Where a settings document stopped making sense.",
          QV_F(fault, "What is wrong."), QV_F(line, "The parser's line, from 1; 0 when no place goes with it."),
          QV_F(column, "The parser's column, from 1; 0 when no place goes with it."));
QV_RECORD(qv::SettingsReport, "quorvantel_core::settings", "What the settings file said that this build did not obey.",
          QV_F(damage, "Why the whole document was ignored; null when it was read."),
          QV_F(rejected, "Wire names of the refused fields, in byte order."));
QV_ENUM(qv::SecretStoreKind, "quorvantel_core::secrets", "Which store protects the passwords now.",
        QV_V(OperatingSystem, "The platform's own credential store."),
        QV_V(EncryptedFile, "The encrypted secret file, unlocked for this launch."),
        QV_V(Locked, "Neither: no store, or the file's master password not given yet."));
