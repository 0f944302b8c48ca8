// The statement history as it crosses the command boundary: what is written
// when a statement ends, a row read back, the filter of one page and the
// page; and the projects that connections, history and workspace belong to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

enum class HistoryOutcome : std::uint8_t { Executed, Pending, RolledBack, Failed };

// The outcome a row takes when its transaction ends: a pending row takes the
// transaction's outcome, every other row keeps its own.
constexpr HistoryOutcome settled(HistoryOutcome current, HistoryOutcome transaction_end) {
  return current == HistoryOutcome::Pending ? transaction_end : current;
}

struct HistoryEntry {
  ProjectId project_id;
  ConnectionId connection_id;
  std::string statement;
  HistoryOutcome outcome = HistoryOutcome::Executed;
  std::optional<std::string> tx_id;
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> affected;
  std::uint32_t elapsed_ms = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> device;
  std::optional<MachineId> machine;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct HistoryRow {
  std::string id;
  std::uint64_t started_at = 0;
  ProjectId project_id;
  ConnectionId connection_id;
  std::string statement;
  HistoryOutcome outcome = HistoryOutcome::Executed;
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> affected;
  std::uint32_t elapsed_ms = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> device;
  std::optional<std::string> machine;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

struct HistoryFilter {
  std::optional<ProjectId> project_id;
  std::optional<std::string> needle;
  std::optional<HistoryOutcome> outcome;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
  friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;
};

struct HistoryPage {
  std::vector<HistoryRow> rows;
  bool more = false;
  friend bool operator==(const HistoryPage&, const HistoryPage&) = default;
};

struct Project {
  ProjectId id;
  std::string name;
  friend bool operator==(const Project&, const Project&) = default;
};

// The needle a filter really asks for: none for a missing or empty one.
inline std::optional<std::string> effective_needle(const HistoryFilter& f) {
  if (!f.needle || f.needle->empty()) return std::nullopt;
  return f.needle;
}

// A page from rows read with one row more than the limit: that extra row is
// left off and only says whether another page is worth offering.
HistoryPage page_of(std::vector<HistoryRow> read_one_more, std::uint32_t limit);

}  // namespace qv

QV_ENUM(qv::HistoryOutcome, "quorvantel_core::history",
        "What became of a statement. Worked out from the transaction state and settled when the transaction ends; never read from the server's response.",
        QV_V(Executed, "Ran and is durable: autocommit, or a transaction later committed."),
        QV_V(Pending, "Ran inside a transaction still open; becomes `executed` or `rolledBack`."),
        QV_V(RolledBack, "Ran inside a transaction that was later rolled back."),
        QV_V(Failed, "The statement failed."));
QV_RECORD(qv::HistoryEntry, "quorvantel_core::history",
          "What the application knows at the moment a statement ends. The store adds an identifier and a time when it writes it.",
          QV_F(project_id, "The project the statement was run in."),
          QV_F(connection_id, "The saved connection it ran on; its setting decides whether anything is written."),
          QV_F(statement, "The person's own SQL: written to the local store and nowhere else."),
          QV_F(outcome, "What became of it so far; `pending` inside an open transaction."),
          QV_F(tx_id, "Groups the statements of one transaction for settling; null in autocommit."),
          QV_F(rows, "Rows handed to the interface, as decimal text; null where there is no such count.",
               qv::desc::AsText),
          QV_F(affected, "Rows the server said were affected, as decimal text; null where it said nothing.",
               qv::desc::AsText),
          QV_F(elapsed_ms, "How long the statement ran, in milliseconds."),
          QV_F(error_code, "The SQLSTATE of a failed statement, never the server's message; null without one."),
          QV_F(device, "The paired device that ran it, by the name it paired with; null for this window."),
          QV_F(machine, "The paired machine it ran on; null for this machine."));
QV_RECORD(qv::HistoryRow, "quorvantel_core::history", "",
          QV_F(id, "The row's identifier, a random version 4 UUID minted by the store."),
          QV_F(started_at, "Unix milliseconds as decimal text: this machine's clock when the row was written.",
               qv::desc::AsText),
          QV_F(project_id, "The project the statement was run in."),
          QV_F(connection_id, "The saved connection it ran on."),
          QV_F(statement, "The statement as the store kept it."),
          QV_F(outcome, "The current outcome, settling included."),
          QV_F(rows, "Rows handed to the interface, as decimal text, or null.", qv::desc::AsText),
          QV_F(affected, "Rows the server said were affected, as decimal text, or null.", qv::desc::AsText),
          QV_F(elapsed_ms, "How long the statement ran, in milliseconds."),
          QV_F(error_code, "The SQLSTATE of a failed statement, or null."),
          QV_F(device, "The device that ran it; null for this machine's own window."),
          QV_F(machine, "The name of the machine it ran on, looked up when written; null for this one."));
QV_RECORD(qv::HistoryFilter, "quorvantel_core::history", "",
          QV_F(project_id, "Only rows of this project; null for every project."),
          QV_F(needle, "A fragment the statement must contain, matched as text; null or empty for none."),
          QV_F(outcome, "Only rows with this outcome; null for every outcome."),
          QV_F(limit, "The most rows the page holds."),
          QV_F(offset, "Rows to skip: the rows of the pages already shown."));
QV_RECORD(qv::HistoryPage, "quorvantel_core::history", "",
          QV_F(rows, "At most `limit` rows, newest first; of equal start times the later written first."),
          QV_F(more, "Whether at least one more row matches beyond this page."));
QV_RECORD(qv::Project, "quorvantel_core::history", "",
          QV_F(id, "The project's identifier; sent empty to `save_project`, it asks for a new project."),
          QV_F(name, "The name a person gave the project."));
