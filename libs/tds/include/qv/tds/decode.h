// The token decoder: turns the payload bytes of a server's answer into
// tokens. Every byte received stays in the payload buffer until a whole token
// has been decoded from it, so a token split at any byte across packets
// decodes exactly as one received whole, and a reader abandoned while it waits
// loses nothing of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/tds/cell_view.h"
#include "qv/tds/error.h"
#include "qv/tds/tokens.h"

namespace qv::tds {

// The bytes of the answer received and not yet consumed, as the packet
// payloads arrived.
class PayloadBuffer {
 public:
  void append(Bytes segment);
  void append(const std::uint8_t* p, std::size_t n);
  std::size_t size() const { return total_; }
  bool empty() const { return total_ == 0; }
  // Bytes appended since the buffer was made: with size(), tells whether
  // the buffer changed at all between two looks.
  std::uint64_t appended() const { return appended_; }
  void clear();
  void consume(std::size_t n);
  const std::deque<Bytes>& segments() const { return segs_; }
  std::size_t head() const { return head_; }

 private:
  std::deque<Bytes> segs_;
  std::size_t head_ = 0;  // consumed bytes of segs_.front()
  std::size_t total_ = 0;
  std::uint64_t appended_ = 0;
};

// What the decoding of later tokens depends on.
struct DecodeState {
  std::uint32_t tds_version = 0x74000004;
  std::shared_ptr<const TokenColMetaData> current;
  std::map<std::uint16_t, std::shared_ptr<const TokenAltMetaData>> compute;
};

struct DecodeNeedMore {
  std::size_t needed;  // the token needs at least this many bytes of the buffer
};
struct DecodeDone {
  ServerToken token;
  std::size_t consumed;
};
using DecodeStep = std::variant<DecodeDone, DecodeNeedMore, TdsError>;

// Decodes one token from the front of `buf`. In dry mode large payloads are
// skipped rather than copied: the outcome tells only whether the token is
// complete (a dry DecodeDone carries no usable token).
DecodeStep decode_token(const PayloadBuffer& buf, const DecodeState& st, bool dry = false);

// Applies what a decoded token changes in the state (current metadata,
// compute metadata, TDS version); fails for an invalid packet size change.
struct ConnectionEffects {
  std::optional<std::uint32_t> packet_size;
  std::optional<std::uint64_t> transaction;  // 0 clears
};
Result<ConnectionEffects, TdsError> apply_token(DecodeState& st, const ServerToken& t);

// A whole answer decoded from bytes that are all present, as the token
// reader yields it: tokens in order, then the end or an error. Used by the
// probe's decode mode, the fuzz target and the tests.
class TokenDecoder {
 public:
  explicit TokenDecoder(DecodeState st = {}) : st_(std::move(st)) {}
  PayloadBuffer& buffer() { return buf_; }
  DecodeState& state() { return st_; }
  // Whether the answer's last packet has arrived.
  void set_answer_read(bool v) { answer_read_ = v; }
  bool answer_read() const { return answer_read_; }
  bool mid_token() const { return mid_token_; }
  void set_mid_token(bool v) { mid_token_ = v; }
  std::optional<std::uint32_t> packet_size() const { return packet_size_; }
  std::uint64_t transaction() const { return transaction_; }

  struct End {};
  struct Wait {
    std::size_t needed;
  };
  using Step = std::variant<ServerToken, End, Wait, TdsError>;
  // The next step: a token, the end of the answer (or its first server error
  // as TdsError), or the bytes still needed. `at_end` says no more bytes can
  // come; a token cut short then fails with "No more packets in the wire".
  Step next(bool at_end);
  // The next token when it is a row wholly received, decoded into `cells`
  // (one value a column, each text refilled in its own storage); false,
  // with nothing consumed, for any other token, a row not yet whole or a
  // malformed one, which next() then reads and reports as usual. A reader of
  // many rows keeps one row of values instead of making one per row. A row
  // found to run past every byte received is remembered as peek_row()
  // remembers it.
  bool next_row_into(std::vector<ColumnValue>& cells);
  // The next token when it is a row wholly received within one packet's
  // bytes whose every column is of a form CellView holds: its cells viewed
  // where they lie, and the bytes the row spans. 0, with nothing consumed,
  // for anything else (another token, a row not yet whole, a malformed row,
  // a column of another type), which next_row_into() or next() then read.
  // The views stay valid until take_row() consumes the row. A row found
  // to run past every byte received is remembered as such until the
  // buffer changes, so that next_row_into() and next() do not decode it
  // again only to find it short.
  std::size_t peek_row(std::vector<CellView>& cells);
  // Consumes `bytes` holding `rows` rows that peek_row viewed.
  void take_row(std::size_t bytes, std::size_t rows = 1);
  // Views rows one after another as peek_row does and hands each to `take`
  // with its cells (valid for that call only): at most `most`, stopping
  // before a row that peek_row would answer 0 for or that `take` answers
  // false for, which is left unread. The rows taken are consumed together,
  // those of each segment at once; answers how many.
  std::size_t take_viewed_rows(std::vector<CellView>& cells, std::size_t most, RowTaker take, void* context);
  bool finished() const { return finished_; }
  // Ends the answer after a failure of the packet stream.
  void finish() { finished_ = true; }
  void reset_for_answer() {
    first_error_.reset();
    finished_ = false;
    dry_ = false;
  }

 private:
  PayloadBuffer buf_;
  DecodeState st_;
  std::optional<TdsError> first_error_;
  bool answer_read_ = false;
  bool mid_token_ = false;
  bool finished_ = false;
  bool dry_ = false;
  std::optional<std::uint32_t> packet_size_;
  std::uint64_t transaction_ = 0;
  // How peek_row reads each column of `plan_meta_`, worked out once a result set.
  struct CellPlan {
    std::uint8_t form = 0;
    std::uint8_t scale = 0;
    // The one length a value of a date, time, datetime2, guid or bit column
    // has (0: none fits), checked with a compare instead of worked out per cell.
    std::uint8_t bytes = 0;
    std::uint64_t declared = 0;
  };
  void make_plan();
  // Whether rows can be viewed now (the plan made for the current result).
  bool can_view_rows();
  // The end of the row at `p` viewed into `cells`, or null: `ran_out` set
  // when it runs past `end`.
  const std::uint8_t* view_row_at(const std::uint8_t* p, const std::uint8_t* end, std::vector<CellView>& cells,
                                  bool& ran_out) const;
  void note_short(bool ran_out);
  std::shared_ptr<const TokenColMetaData> plan_meta_;
  std::vector<CellPlan> plan_;
  bool plan_ok_ = false;
  // The buffer as it stood when peek_row or next_row_into found its first
  // row short.
  struct ShortRow {
    std::uint64_t appended = 0;
    std::size_t size = 0;
  };
  std::optional<ShortRow> short_row_;
  // The cells of a row next_row_into measures before decoding it.
  std::vector<CellView> measured_;
  bool row_known_short() const {
    return short_row_ && short_row_->appended == buf_.appended() && short_row_->size == buf_.size();
  }
};

}  // namespace qv::tds
