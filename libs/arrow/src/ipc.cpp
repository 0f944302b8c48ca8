#include "qv/arrow/ipc.h"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>

#include "flatbuf.h"

namespace qv::arrow {

// Everything the arrays of one batch (or one dictionary) point into.
struct BatchMemory {
  std::deque<std::vector<std::uint64_t>> storage;  // 8-aligned bytes
  std::deque<ArrowArray> arrays;
  std::deque<std::vector<const void*>> buffer_lists;
  std::deque<std::vector<ArrowArray*>> child_lists;
  std::vector<std::shared_ptr<const void>> keep;  // dictionaries and the schema
};

namespace {

using fb::Table;

// The release of an array whose memory a BatchMemory owns: nothing to do,
// but the C data interface reads a null release as "already released".
void owned_elsewhere(ArrowArray* a) { a->release = nullptr; }

// The Type union's tags in the metadata.
enum TypeTag : std::uint8_t {
  kNull = 1,
  kInt,
  kFloatingPoint,
  kBinary,
  kUtf8,
  kBool,
  kDecimal,
  kDate,
  kTime,
  kTimestamp,
  kInterval,
  kList,
  kStruct,
  kUnion,
  kFixedSizeBinary,
  kFixedSizeList,
  kMap,
  kDuration,
  kLargeBinary,
  kLargeUtf8,
  kLargeList,
  kRunEndEncoded,
  kBinaryView,
  kUtf8View,
  kListView,
  kLargeListView
};

// The MessageHeader union's tags, and the CompressionType values.
enum HeaderTag : std::uint8_t { kSchemaHeader = 1, kDictionaryBatchHeader = 2, kRecordBatchHeader = 3 };
enum Codec : std::int8_t { kLz4Frame = 0, kZstd = 1 };
// BodyCompressionMethod: BUFFER, each buffer compressed on its own, is the only one.
constexpr std::int8_t kBuffer = 0;

// The slots of the metadata's tables, by the field names of the format's
// Schema.fbs and Message.fbs (a union takes two slots: its tag, then its
// table).
namespace slot {
namespace message {
constexpr int kHeaderType = 1, kHeader = 2, kBodyLength = 3;
}
namespace schema {
constexpr int kEndianness = 0, kFields = 1;
}
namespace field {
constexpr int kName = 0, kNullable = 1, kTypeType = 2, kType = 3, kDictionary = 4, kChildren = 5;
}
namespace dictionary_encoding {
constexpr int kId = 0, kIndexType = 1;
}
namespace record_batch {
constexpr int kLength = 0, kNodes = 1, kBuffers = 2, kCompression = 3, kVariadicBufferCounts = 4;
}
namespace body_compression {
constexpr int kCodec = 0, kMethod = 1;
}
namespace dictionary_batch {
constexpr int kId = 0, kData = 1, kIsDelta = 2;
}
// The type tables.
namespace int_type {
constexpr int kBitWidth = 0, kIsSigned = 1;
}
namespace floating_point {
constexpr int kPrecision = 0;
}
namespace decimal {
constexpr int kPrecision = 0, kScale = 1, kBitWidth = 2;
}
namespace time {
constexpr int kUnit = 0, kBitWidth = 1;
}
namespace timestamp {
constexpr int kUnit = 0, kTimezone = 1;
}
// Date, Duration and Interval: their one field.
constexpr int kUnit = 0;
namespace fixed_size_binary {
constexpr int kByteWidth = 0;
}
namespace fixed_size_list {
constexpr int kListSize = 0;
}
namespace union_type {
constexpr int kMode = 0, kTypeIds = 1;
}
namespace map {
constexpr int kKeysSorted = 0;
}
}  // namespace slot

// How a field's arrays are laid out in a batch: its buffers and its
// children, and the dictionary it reads its values from.
struct Layout {
  std::uint8_t tag = 0;
  int buffers = 0;  // view types add their variadic buffers
  std::vector<Layout> children;
  std::optional<std::int64_t> dictionary;
};

struct Dictionary {
  std::shared_ptr<const Field> field;  // the values' field
  Layout layout;
  // The current values; none until the first dictionary batch.
  std::shared_ptr<BatchMemory> memory;
  ArrowArray* array = nullptr;
};

char unit_letter(std::int16_t unit) { return unit == 0 ? 's' : unit == 1 ? 'm' : unit == 2 ? 'u' : 'n'; }

std::string fail_where(std::string_view what, const std::string& name) {
  return std::string(what) + " (field \"" + name + "\")";
}

// Whether two fields hold values of one type, nested types included.
bool same_type(const Field& a, const Field& b) {
  if (a.type.format != b.type.format || a.children.size() != b.children.size()) return false;
  if (static_cast<bool>(a.dictionary) != static_cast<bool>(b.dictionary)) return false;
  if (a.dictionary && !same_type(*a.dictionary, *b.dictionary)) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same_type(a.children[i], b.children[i])) return false;
  return true;
}

Result<std::string, std::string> int_format(const Table& t) {
  auto width = t.get<std::int32_t>(slot::int_type::kBitWidth, 0);
  auto is_signed = t.get<std::uint8_t>(slot::int_type::kIsSigned, 0);
  if (!width || !is_signed) return err(std::string("an integer type is cut short"));
  switch (*width) {
    case 8: return std::string(*is_signed ? "c" : "C");
    case 16: return std::string(*is_signed ? "s" : "S");
    case 32: return std::string(*is_signed ? "i" : "I");
    case 64: return std::string(*is_signed ? "l" : "L");
  }
  return err("an integer type of " + std::to_string(*width) + " bits");
}

// The C data interface's format string for a type in the metadata, or an
// empty text for a type this reader keeps as unsupported.
Result<std::string, std::string> format_of(std::uint8_t tag, const std::optional<Table>& type, std::size_t children) {
  auto need = [&]() -> Result<Table, std::string> {
    if (!type) return err(std::string("a type's description is missing"));
    return *type;
  };
  switch (tag) {
    case kNull: return std::string("n");
    case kInt: {
      auto t = need();
      if (!t) return err(t.error());
      return int_format(*t);
    }
    case kFloatingPoint: {
      auto t = need();
      if (!t) return err(t.error());
      auto p = t->get<std::int16_t>(slot::floating_point::kPrecision, 0);
      if (!p || *p < 0 || *p > 2) return err(std::string("a floating point type of no known precision"));
      return std::string(*p == 0 ? "e" : *p == 1 ? "f" : "g");
    }
    case kBinary: return std::string("z");
    case kUtf8: return std::string("u");
    case kLargeBinary: return std::string("Z");
    case kLargeUtf8: return std::string("U");
    case kBool: return std::string("b");
    case kDecimal: {
      auto t = need();
      if (!t) return err(t.error());
      auto p = t->get<std::int32_t>(slot::decimal::kPrecision, 0), s = t->get<std::int32_t>(slot::decimal::kScale, 0),
           w = t->get<std::int32_t>(slot::decimal::kBitWidth, 128);
      if (!p || !s || !w) return err(std::string("a decimal type is cut short"));
      return "d:" + std::to_string(*p) + "," + std::to_string(*s) + "," + std::to_string(*w);
    }
    case kDate: {
      auto unit = type ? type->get<std::int16_t>(slot::kUnit, 1) : std::optional<std::int16_t>(1);
      if (!unit) return err(std::string("a date type is cut short"));
      return std::string(*unit == 0 ? "tdD" : "tdm");
    }
    case kTime: {
      auto unit = type ? type->get<std::int16_t>(slot::time::kUnit, 1) : std::optional<std::int16_t>(1);
      auto width = type ? type->get<std::int32_t>(slot::time::kBitWidth, 32) : std::optional<std::int32_t>(32);
      if (!unit || !width) return err(std::string("a time type is cut short"));
      char u = unit_letter(*unit);
      // The width follows from the unit; a stream that says otherwise lies.
      if ((*width == 32) != (u == 's' || u == 'm'))
        return err(std::string("a time type whose width does not fit its unit"));
      return std::string("tt") + u;
    }
    case kTimestamp: {
      auto t = need();
      if (!t) return err(t.error());
      auto unit = t->get<std::int16_t>(slot::timestamp::kUnit, 0);
      if (!unit) return err(std::string("a timestamp type is cut short"));
      std::string zone(t->string(slot::timestamp::kTimezone).value_or(""));
      return std::string("ts") + unit_letter(*unit) + ":" + zone;
    }
    case kDuration: {
      auto unit = type ? type->get<std::int16_t>(slot::kUnit, 1) : std::optional<std::int16_t>(1);
      if (!unit) return err(std::string("a duration type is cut short"));
      return std::string("tD") + unit_letter(*unit);
    }
    case kInterval: {
      auto unit = type ? type->get<std::int16_t>(slot::kUnit, 0) : std::optional<std::int16_t>(0);
      if (!unit) return err(std::string("an interval type is cut short"));
      return std::string(*unit == 0 ? "tiM" : *unit == 1 ? "tiD" : "tin");
    }
    case kList: return std::string("+l");
    case kLargeList: return std::string("+L");
    case kStruct: return std::string("+s");
    case kMap: return std::string("+m");
    case kFixedSizeBinary: {
      auto t = need();
      if (!t) return err(t.error());
      auto w = t->get<std::int32_t>(slot::fixed_size_binary::kByteWidth, 0);
      if (!w) return err(std::string("a fixed-size binary type is cut short"));
      return "w:" + std::to_string(*w);
    }
    case kFixedSizeList: {
      auto t = need();
      if (!t) return err(t.error());
      auto n = t->get<std::int32_t>(slot::fixed_size_list::kListSize, 0);
      if (!n) return err(std::string("a fixed-size list type is cut short"));
      return "+w:" + std::to_string(*n);
    }
    case kUnion: {
      auto t = need();
      if (!t) return err(t.error());
      auto mode = t->get<std::int16_t>(slot::union_type::kMode, 0);
      auto ids = t->vector(slot::union_type::kTypeIds, 4);
      if (!mode || !ids) return err(std::string("a union type is cut short"));
      std::string f = *mode == 1 ? "+ud:" : "+us:";
      if (ids->count == 0) {
        for (std::size_t i = 0; i < children; ++i) f += (i ? "," : "") + std::to_string(i);
      } else {
        if (ids->count != children) return err(std::string("a union type whose ids do not match its children"));
        for (std::uint32_t i = 0; i < ids->count; ++i)
          f += (i ? "," : "") + std::to_string(*t->buffer().scalar<std::int32_t>(ids->start + 4 * std::uint64_t(i)));
      }
      return f;
    }
    default: return std::string();
  }
}

// What a type this reader keeps as unsupported is called: the C data
// interface's format string of the view and run-end types, so that it is
// named as Arrow names it (cells.h), else its tag in the metadata.
std::string unsupported_format(std::uint8_t tag) {
  switch (tag) {
    case kBinaryView: return "vz";
    case kUtf8View: return "vu";
    case kListView: return "+vl";
    case kLargeListView: return "+vL";
    case kRunEndEncoded: return "+r";
    default: return "(type " + std::to_string(tag) + ")";
  }
}

int buffers_of(std::uint8_t tag, const std::optional<Table>& type) {
  switch (tag) {
    case kNull:
    case kRunEndEncoded: return 0;
    case kStruct:
    case kFixedSizeList: return 1;
    case kBinary:
    case kUtf8:
    case kLargeBinary:
    case kLargeUtf8:
    case kListView:
    case kLargeListView: return 3;
    case kUnion: return type && type->get<std::int16_t>(slot::union_type::kMode, 0).value_or(0) == 1 ? 2 : 1;
    default: return 2;
  }
}

}  // namespace

class IpcStreamReader {
 public:
  // Compressed buffers may expand a stream to this much in all: 256 times
  // its size (columnar data compresses well, but not without end) and never
  // less than 16 MiB.
  explicit IpcStreamReader(std::string_view bytes)
      : bytes_(bytes), budget_(std::max<std::int64_t>(std::int64_t(16) << 20, std::int64_t(bytes.size()) * 256)) {}

  Result<IpcStream, IpcError> run();
  // One message read on its own, after the messages before it.
  Result<std::optional<IpcBatch>, IpcError> one(std::string_view message);
  const std::shared_ptr<Field>& schema() const noexcept { return schema_; }

 private:
  struct Message {
    std::uint8_t header_type = 0;
    std::optional<Table> header;
    std::string_view body;
    std::string metadata;  // owns the bytes `header` reads
  };
  // The next message, none at the end of the stream.
  Result<std::optional<std::unique_ptr<fb::Buffer>>, std::string> next_frame(std::string_view& meta,
                                                                             std::string_view& body);
  Result<void, std::string> read_schema(const Table& schema);
  Result<Field, std::string> read_field(const Table& field, Layout& layout, int depth);
  Result<void, std::string> read_dictionary(const Table& batch, std::string_view body);
  Result<IpcBatch, std::string> read_batch(const Table& batch, std::string_view body);

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::shared_ptr<Field> schema_;
  std::vector<Layout> layouts_;
  std::map<std::int64_t, Dictionary> dictionaries_;
  std::int64_t budget_;
  // One message at a time: the bytes read so far and the allowance they gave.
  std::int64_t seen_ = 0;
  std::int64_t allowed_ = std::int64_t(16) << 20;
};

Result<std::optional<std::unique_ptr<fb::Buffer>>, std::string> IpcStreamReader::next_frame(std::string_view& meta,
                                                                                            std::string_view& body) {
  if (pos_ == bytes_.size()) return std::optional<std::unique_ptr<fb::Buffer>>();
  fb::Buffer all(bytes_);
  auto first = all.scalar<std::uint32_t>(pos_);
  if (!first) return err(std::string("the stream ends inside a message's length"));
  std::uint64_t at = pos_ + 4;
  std::int64_t length = static_cast<std::int32_t>(*first);
  // Streams since format 0.15 put a continuation marker before the length.
  if (*first == 0xFFFFFFFFu) {
    auto second = all.scalar<std::int32_t>(at);
    if (!second) return err(std::string("the stream ends inside a message's length"));
    length = *second;
    at += 4;
  }
  if (length == 0) {
    pos_ = bytes_.size();
    return std::optional<std::unique_ptr<fb::Buffer>>();
  }
  if (length < 0 || !all.fits(at, static_cast<std::uint64_t>(length)))
    return err("a message says it is " + std::to_string(length) + " bytes long, and the stream holds fewer");
  meta = bytes_.substr(at, static_cast<std::size_t>(length));
  at += static_cast<std::uint64_t>(length);
  auto buf = std::make_unique<fb::Buffer>(meta);
  auto message = Table::root(*buf);
  if (!message) return err(std::string("a message's metadata does not parse"));
  auto body_length = message->get<std::int64_t>(slot::message::kBodyLength, 0);
  if (!body_length || *body_length < 0 || !all.fits(at, static_cast<std::uint64_t>(*body_length)))
    return err(std::string("a message's body is longer than the stream"));
  body = bytes_.substr(at, static_cast<std::size_t>(*body_length));
  pos_ = at + static_cast<std::uint64_t>(*body_length);
  return std::optional<std::unique_ptr<fb::Buffer>>(std::move(buf));
}

Result<Field, std::string> IpcStreamReader::read_field(const Table& t, Layout& layout, int depth) {
  if (depth > kMaxDepth) return err(std::string("the schema nests too deeply"));
  Field f;
  f.name = std::string(t.string(slot::field::kName).value_or(""));
  f.nullable = t.get<std::uint8_t>(slot::field::kNullable, 0).value_or(0) != 0;
  auto tag = t.get<std::uint8_t>(slot::field::kTypeType, 0);
  if (!tag) return err(fail_where("a field's type is cut short", f.name));
  std::optional<Table> type = t.table(slot::field::kType);
  if (t.has(slot::field::kType) && !type) return err(fail_where("a field's type does not parse", f.name));
  auto kids = t.vector(slot::field::kChildren, 4);
  if (!kids) return err(fail_where("a field's children do not parse", f.name));
  Layout own;
  own.tag = *tag;
  own.buffers = buffers_of(*tag, type);
  for (std::uint32_t i = 0; i < kids->count; ++i) {
    auto child = t.element(*kids, i);
    if (!child) return err(fail_where("a child field does not parse", f.name));
    Layout cl;
    auto c = read_field(*child, cl, depth + 1);
    if (!c) return err(c.error());
    f.children.push_back(std::move(*c));
    own.children.push_back(std::move(cl));
  }
  auto format = format_of(*tag, type, f.children.size());
  if (!format) return err(fail_where(format.error(), f.name));
  if (format->empty()) {
    // Shown as a placeholder; its children are read past, never shown.
    f.children.clear();
    f.type.id = TypeId::Unsupported;
    f.type.format = unsupported_format(*tag);
  } else {
    auto dt = parse_format(*format);
    if (!dt) return err(fail_where(dt.error(), f.name));
    f.type = std::move(*dt);
    // The format string has no room for it: the Map table's own flag.
    if (f.type.id == TypeId::Map && type)
      f.type.keys_sorted = type->get<std::uint8_t>(slot::map::kKeysSorted, 0).value_or(0) != 0;
  }
  // Children a type cannot have would make the arrays unreadable.
  std::size_t want = f.type.id == TypeId::List || f.type.id == TypeId::LargeList || f.type.id == TypeId::Map ||
                             f.type.id == TypeId::FixedSizeList
                         ? 1
                         : f.children.size();
  if (f.type.id != TypeId::Struct && f.type.id != TypeId::SparseUnion && f.type.id != TypeId::DenseUnion &&
      f.type.id != TypeId::Unsupported && f.children.size() != want)
    return err(fail_where("a field has children its type cannot have", f.name));
  if (f.type.id != TypeId::Struct && f.type.id != TypeId::SparseUnion && f.type.id != TypeId::DenseUnion &&
      f.type.id != TypeId::Unsupported && f.type.id != TypeId::List && f.type.id != TypeId::LargeList &&
      f.type.id != TypeId::Map && f.type.id != TypeId::FixedSizeList && !f.children.empty())
    return err(fail_where("a field has children its type cannot have", f.name));
  if ((f.type.id == TypeId::List || f.type.id == TypeId::LargeList || f.type.id == TypeId::Map ||
       f.type.id == TypeId::FixedSizeList) &&
      f.children.size() != 1)
    return err(fail_where("a list field without exactly one child", f.name));
  if (f.type.id == TypeId::Map && f.children[0].type.id != TypeId::Struct)
    return err(fail_where("a map whose entries are not a struct", f.name));

  if (auto enc = t.table(slot::field::kDictionary)) {
    auto id = enc->get<std::int64_t>(slot::dictionary_encoding::kId, 0);
    if (!id) return err(fail_where("a dictionary encoding is cut short", f.name));
    std::string index_format = "i";
    if (auto index = enc->table(slot::dictionary_encoding::kIndexType)) {
      auto fmt = int_format(*index);
      if (!fmt) return err(fail_where(fmt.error(), f.name));
      index_format = *fmt;
    }
    auto values = std::make_shared<Field>(std::move(f));
    Field encoded;
    encoded.name = values->name;
    encoded.nullable = values->nullable;
    encoded.type = *parse_format(index_format);
    if (auto shared = dictionaries_.find(*id); shared != dictionaries_.end()) {
      // Several fields may share one dictionary (the format allows it and
      // Arrow's writers do it): they read the same values, which must then
      // be of one type.
      if (!same_type(*shared->second.field, *values))
        return err(fail_where("two fields share a dictionary but not its type", encoded.name));
      encoded.dictionary = shared->second.field;
    } else {
      encoded.dictionary = values;
      dictionaries_[*id] = Dictionary{values, own, nullptr, nullptr};
    }
    layout.tag = kInt;
    layout.buffers = 2;
    layout.dictionary = *id;
    return encoded;
  } else if (t.has(slot::field::kDictionary)) {
    return err(fail_where("a dictionary encoding does not parse", f.name));
  }
  layout = std::move(own);
  return f;
}

Result<void, std::string> IpcStreamReader::read_schema(const Table& schema) {
  if (schema.get<std::int16_t>(slot::schema::kEndianness, 0).value_or(1) != 0)
    return err(std::string("the stream is big-endian"));
  auto fields = schema.vector(slot::schema::kFields, 4);
  if (!fields) return err(std::string("the schema's fields do not parse"));
  schema_ = std::make_shared<Field>();
  schema_->type = *parse_format("+s");
  for (std::uint32_t i = 0; i < fields->count; ++i) {
    auto field = schema.element(*fields, i);
    if (!field) return err(std::string("a field of the schema does not parse"));
    Layout layout;
    auto f = read_field(*field, layout, 1);
    if (!f) return err(f.error());
    schema_->children.push_back(std::move(*f));
    layouts_.push_back(std::move(layout));
  }
  return {};
}

namespace {

// Builds the arrays of one record batch (or a dictionary's one column) from
// its nodes and buffers.
class BatchBuilder {
 public:
  BatchBuilder(const Table& batch, std::string_view body, BatchMemory& memory,
               std::map<std::int64_t, Dictionary>& dictionaries, std::int64_t& budget)
      : batch_(batch), body_(body), memory_(memory), dictionaries_(dictionaries), budget_(budget) {}

  Result<void, std::string> open() {
    auto nodes = batch_.vector(slot::record_batch::kNodes, 16);
    auto buffers = batch_.vector(slot::record_batch::kBuffers, 16);
    auto variadic = batch_.vector(slot::record_batch::kVariadicBufferCounts, 8);
    if (!nodes || !buffers || !variadic) return err(std::string("the batch's lists of nodes and buffers do not parse"));
    nodes_ = *nodes;
    buffers_ = *buffers;
    variadic_ = *variadic;
    if (auto compression = batch_.table(slot::record_batch::kCompression)) {
      auto codec = compression->get<std::int8_t>(slot::body_compression::kCodec, 0);
      auto method = compression->get<std::int8_t>(slot::body_compression::kMethod, 0);
      if (!codec || !method || *method != kBuffer || (*codec != kLz4Frame && *codec != kZstd))
        return err(std::string("the batch is compressed in a way this reader does not know"));
      codec_ = *codec;
    } else if (batch_.has(slot::record_batch::kCompression)) {
      return err(std::string("the batch's compression does not parse"));
    }
    // The body is copied once into aligned memory the arrays can point into.
    auto& store = memory_.storage.emplace_back((body_.size() + 7) / 8);
    if (!body_.empty()) std::memcpy(store.data(), body_.data(), body_.size());
    base_ = reinterpret_cast<const std::uint8_t*>(store.data());
    return {};
  }

  Result<ArrowArray*, std::string> build(const Field& field, const Layout& layout, int depth) {
    if (depth > kMaxDepth) return err(std::string("the batch nests too deeply"));
    if (next_node_ >= nodes_.count) return err(std::string("the batch lists fewer nodes than its schema has fields"));
    const fb::Buffer& meta = batch_.buffer();
    std::int64_t length = *meta.scalar<std::int64_t>(nodes_.start + 16 * std::uint64_t(next_node_));
    std::int64_t nulls = *meta.scalar<std::int64_t>(nodes_.start + 16 * std::uint64_t(next_node_) + 8);
    ++next_node_;
    if (length < 0 || nulls < 0 || nulls > length || length > (std::int64_t(1) << 40))
      return err("the field \"" + field.name + "\" has a length or null count out of range");

    int count = layout.buffers;
    if (layout.tag == kBinaryView || layout.tag == kUtf8View) {
      if (next_variadic_ >= variadic_.count) return err(std::string("the batch lacks a view's buffer count"));
      auto extra = *meta.scalar<std::int64_t>(variadic_.start + 8 * std::uint64_t(next_variadic_++));
      if (extra < 0 || extra > 1 << 20) return err(std::string("a view's buffer count is out of range"));
      count += static_cast<int>(extra);
    }
    std::vector<std::pair<const std::uint8_t*, std::int64_t>> bufs;
    for (int i = 0; i < count; ++i) {
      auto b = take_buffer();
      if (!b) return err(b.error());
      bufs.push_back(*b);
    }

    ArrowArray& a = memory_.arrays.emplace_back();
    a = ArrowArray{};
    a.length = length;
    a.null_count = nulls;
    a.release = owned_elsewhere;
    auto& list = memory_.buffer_lists.emplace_back();
    for (auto& [p, n] : bufs) list.push_back(n > 0 ? p : nullptr);
    a.n_buffers = static_cast<std::int64_t>(list.size());
    a.buffers = list.data();

    // Children: a field's own, or (for a type this reader does not show)
    // the metadata's, which are read past so that the batch stays in step.
    auto& kids = memory_.child_lists.emplace_back();
    for (std::size_t i = 0; i < layout.children.size(); ++i) {
      static const Field skipped{"", DataType{TypeId::Unsupported}, true, {}, nullptr};
      const Field& cf = field.type.id == TypeId::Unsupported ? skipped : field.children[i];
      auto c = build(cf, layout.children[i], depth + 1);
      if (!c) return err(c.error());
      kids.push_back(*c);
    }
    if (field.type.id == TypeId::Unsupported) kids.clear();
    a.n_children = static_cast<std::int64_t>(kids.size());
    a.children = kids.data();

    if (field.type.id != TypeId::Unsupported)
      if (auto sized = check_sizes(field, a, bufs); !sized) return err(sized.error());

    if (layout.dictionary) {
      auto& d = dictionaries_.at(*layout.dictionary);
      if (!d.array) return err("the field \"" + field.name + "\" reads a dictionary that was never sent");
      a.dictionary = d.array;
      memory_.keep.push_back(d.memory);
    }
    return &a;
  }

 private:
  Result<std::pair<const std::uint8_t*, std::int64_t>, std::string> take_buffer() {
    if (next_buffer_ >= buffers_.count) return err(std::string("the batch lists fewer buffers than its fields need"));
    const fb::Buffer& meta = batch_.buffer();
    std::int64_t offset = *meta.scalar<std::int64_t>(buffers_.start + 16 * std::uint64_t(next_buffer_));
    std::int64_t length = *meta.scalar<std::int64_t>(buffers_.start + 16 * std::uint64_t(next_buffer_) + 8);
    ++next_buffer_;
    if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > body_.size() ||
        static_cast<std::uint64_t>(length) > body_.size() - static_cast<std::uint64_t>(offset))
      return err(std::string("a buffer lies outside the message's body"));
    const std::uint8_t* p = base_ + offset;
    if (length == 0) return std::make_pair(p, std::int64_t(0));
    if (codec_) return decompress(p, length);
    if (reinterpret_cast<std::uintptr_t>(p) % 8 != 0) return aligned_copy(p, length);
    return std::make_pair(p, length);
  }

  std::pair<const std::uint8_t*, std::int64_t> aligned_copy(const std::uint8_t* p, std::int64_t n) {
    if (n == 0) return {p, 0};
    auto& store = memory_.storage.emplace_back((static_cast<std::size_t>(n) + 7) / 8);
    std::memcpy(store.data(), p, static_cast<std::size_t>(n));
    return {reinterpret_cast<const std::uint8_t*>(store.data()), n};
  }

  Result<std::pair<const std::uint8_t*, std::int64_t>, std::string> decompress(const std::uint8_t* p, std::int64_t n) {
    if (n < 8) return err(std::string("a compressed buffer is shorter than its length prefix"));
    std::int64_t declared;
    std::memcpy(&declared, p, 8);
    p += 8;
    n -= 8;
    // -1: this buffer was left uncompressed.
    if (declared == -1) return aligned_copy(p, n);
    if (declared < 0 || declared > kMaxDecompressedBuffer || declared > budget_)
      return err("a compressed buffer declares " + std::to_string(declared) + " bytes, more than this stream may hold");
    // The output grows as it arrives and never past the declared size, so a
    // size that is declared but not delivered costs nothing.
    std::vector<std::uint64_t> out(static_cast<std::size_t>(std::min<std::int64_t>(declared, 1 << 12) + 7) / 8);
    auto room = [&] { return out.size() * 8; };
    auto grow = [&](std::size_t made) {
      if (made < room() || room() >= static_cast<std::size_t>(declared)) return false;
      out.resize((std::min<std::size_t>(room() * 2, static_cast<std::size_t>(declared)) + 7) / 8);
      return true;
    };
    std::size_t made = 0;
    bool more_input_than_declared = false;
    if (*codec_ == kZstd) {
      ZSTD_DCtx* ctx = ZSTD_createDCtx();
      if (!ctx) return err(std::string("a ZSTD decompressor could not be made"));
      ZSTD_inBuffer in{p, static_cast<std::size_t>(n), 0};
      std::size_t ret = 1;
      for (;;) {
        std::size_t limit = std::min(room(), static_cast<std::size_t>(declared));
        ZSTD_outBuffer o{reinterpret_cast<std::uint8_t*>(out.data()), limit, made};
        ret = ZSTD_decompressStream(ctx, &o, &in);
        made = o.pos;
        if (ZSTD_isError(ret)) {
          std::string why = ZSTD_getErrorName(ret);
          ZSTD_freeDCtx(ctx);
          return err("a ZSTD buffer does not decompress: " + why);
        }
        if (ret == 0 && in.pos == in.size) break;
        if (made == limit && !grow(made)) {
          more_input_than_declared = ret != 0 || in.pos < in.size;
          break;
        }
        if (made < limit && in.pos == in.size) break;  // the input ended inside a frame
      }
      ZSTD_freeDCtx(ctx);
      if (ret != 0 && !more_input_than_declared) return err(std::string("a ZSTD buffer ends inside its frame"));
    } else {
      LZ4F_dctx* ctx = nullptr;
      if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION)))
        return err(std::string("an LZ4 decompressor could not be made"));
      std::size_t in_at = 0;
      std::size_t ret = 1;
      for (;;) {
        std::size_t limit = std::min(room(), static_cast<std::size_t>(declared));
        std::size_t out_room = limit - made;
        std::size_t in_len = static_cast<std::size_t>(n) - in_at;
        ret = LZ4F_decompress(ctx, reinterpret_cast<std::uint8_t*>(out.data()) + made, &out_room, p + in_at, &in_len,
                              nullptr);
        if (LZ4F_isError(ret)) {
          std::string why = LZ4F_getErrorName(ret);
          LZ4F_freeDecompressionContext(ctx);
          return err("an LZ4 buffer does not decompress: " + why);
        }
        made += out_room;
        in_at += in_len;
        if (ret == 0) break;
        if (made == limit && !grow(made)) {
          more_input_than_declared = true;
          break;
        }
        if (in_len == 0 && out_room == 0 && in_at == static_cast<std::size_t>(n)) break;  // the input ended early
      }
      LZ4F_freeDecompressionContext(ctx);
      if (ret != 0 && !more_input_than_declared) return err(std::string("an LZ4 buffer ends inside its frame"));
    }
    if (more_input_than_declared)
      return err("a compressed buffer holds more than the " + std::to_string(declared) + " bytes it declares");
    if (made != static_cast<std::size_t>(declared))
      return err("a compressed buffer declares " + std::to_string(declared) + " bytes and holds " +
                 std::to_string(made));
    budget_ -= declared;
    auto& store = memory_.storage.emplace_back(std::move(out));
    return std::make_pair(reinterpret_cast<const std::uint8_t*>(store.data()), declared);
  }

  // Each buffer holds at least what its array's length needs, so the checks
  // and reads that follow stay inside it.
  Result<void, std::string> check_sizes(const Field& field, ArrowArray& a,
                                        const std::vector<std::pair<const std::uint8_t*, std::int64_t>>& bufs) {
    const DataType& t = field.type;
    const std::int64_t len = a.length;
    auto small = [&](std::string_view which) {
      return err("the " + std::string(which) + " buffer of the field \"" + field.name + "\" is too short");
    };
    auto size = [&](std::size_t i) { return i < bufs.size() ? bufs[i].second : 0; };
    const std::int64_t bits = (len + 7) / 8;
    bool has_validity = t.id != TypeId::Null && t.id != TypeId::SparseUnion && t.id != TypeId::DenseUnion;
    if (has_validity && a.null_count > 0 && size(0) < bits) return small("validity");
    if (has_validity && a.null_count == 0) a.buffers[0] = nullptr;
    switch (t.id) {
      case TypeId::Null:
      case TypeId::Struct:
      case TypeId::FixedSizeList: break;
      case TypeId::Boolean:
        if (size(1) < bits) return small("values");
        break;
      case TypeId::Utf8:
      case TypeId::Binary:
      case TypeId::LargeUtf8:
      case TypeId::LargeBinary:
      case TypeId::List:
      case TypeId::LargeList:
      case TypeId::Map: {
        bool large = t.id == TypeId::LargeUtf8 || t.id == TypeId::LargeBinary || t.id == TypeId::LargeList;
        std::int64_t w = large ? 8 : 4;
        if (len == 0) break;
        if (size(1) < (len + 1) * w) return small("offsets");
        if (t.id == TypeId::List || t.id == TypeId::LargeList || t.id == TypeId::Map) break;
        std::int64_t first = 0, last = 0;
        if (large) {
          std::memcpy(&first, bufs[1].first, 8);
          std::memcpy(&last, bufs[1].first + 8 * len, 8);
        } else {
          std::int32_t f32, l32;
          std::memcpy(&f32, bufs[1].first, 4);
          std::memcpy(&l32, bufs[1].first + 4 * len, 4);
          first = f32;
          last = l32;
        }
        // The offsets are checked to rise from here; the last must lie in the data.
        if (first < 0 || last < first || last > size(2)) return small("data");
        break;
      }
      case TypeId::SparseUnion:
        if (size(0) < len) return small("type id");
        break;
      case TypeId::DenseUnion:
        if (size(0) < len) return small("type id");
        if (size(1) < 4 * len) return small("offsets");
        break;
      default: {
        std::int64_t w = fixed_width(t);
        if (w <= 0) return err("the field \"" + field.name + "\" has a type of no width");
        if (len > std::numeric_limits<std::int64_t>::max() / w || size(1) < len * w) return small("values");
      }
    }
    return {};
  }

  Table batch_;
  std::string_view body_;
  BatchMemory& memory_;
  std::map<std::int64_t, Dictionary>& dictionaries_;
  std::int64_t& budget_;  // bytes the stream's compressed buffers may still expand to
  fb::Table::Vector nodes_, buffers_, variadic_;
  std::uint32_t next_node_ = 0, next_buffer_ = 0, next_variadic_ = 0;
  std::optional<std::int8_t> codec_;
  const std::uint8_t* base_ = nullptr;
};

// The values of a dictionary and of its delta, one after the other. Only
// flat values are joined; a delta of nested values is refused. The joined
// copy is charged against the stream's expansion budget before anything is
// allocated: a Null dictionary has no buffers to bound its length, and a run
// of deltas copies the whole dictionary each time.
Result<void, std::string> append_delta(const Field& field, const ArrayView& old_values, const ArrayView& more,
                                       BatchMemory& memory, ArrowArray& out, std::int64_t& budget) {
  const DataType& t = field.type;
  const std::int64_t most = std::numeric_limits<std::int64_t>::max() / 16;
  if (old_values.length() > most || more.length() > most - old_values.length())
    return err(std::string("a dictionary grows past what this reader holds"));
  std::int64_t n = old_values.length() + more.length();
  bool variable =
      t.id == TypeId::Utf8 || t.id == TypeId::Binary || t.id == TypeId::LargeUtf8 || t.id == TypeId::LargeBinary;
  std::int64_t cost = (n + 7) / 8;
  if (t.id == TypeId::Boolean) {
    cost += (n + 7) / 8;
  } else if (variable) {
    cost += (n + 1) * 8;
    for (const ArrayView* v : {&old_values, &more})
      for (std::int64_t i = 0; i < v->length() && cost <= budget; ++i)
        cost += static_cast<std::int64_t>(v->bytes(i).size());
  } else {
    std::int64_t w = fixed_width(t);
    if (w <= 0 || t.id == TypeId::Null || !field.children.empty())
      return err(std::string("a dictionary delta of nested values is not read by this build"));
    if (n > most / w) return err(std::string("a dictionary grows past what this reader holds"));
    cost += n * w;
  }
  if (cost > budget) return err(std::string("a dictionary grows past what this reader holds"));
  budget -= cost;
  auto bytes = [&](std::size_t count) -> std::uint8_t* {
    auto& store = memory.storage.emplace_back((count + 7) / 8 + 1);
    return reinterpret_cast<std::uint8_t*>(store.data());
  };
  std::uint8_t* validity = bytes(static_cast<std::size_t>((n + 7) / 8));
  std::int64_t nulls = 0;
  auto each = [&](auto&& fn) {
    std::int64_t k = 0;
    for (const ArrayView* v : {&old_values, &more})
      for (std::int64_t i = 0; i < v->length(); ++i, ++k) fn(*v, i, k);
  };
  each([&](const ArrayView& v, std::int64_t i, std::int64_t k) {
    if (v.is_null(i)) ++nulls;
    else validity[k >> 3] |= std::uint8_t(1u << (k & 7));
  });
  auto& list = memory.buffer_lists.emplace_back();
  list.push_back(validity);
  switch (t.id) {
    case TypeId::Boolean: {
      std::uint8_t* values = bytes(static_cast<std::size_t>((n + 7) / 8));
      each([&](const ArrayView& v, std::int64_t i, std::int64_t k) {
        if (!v.is_null(i) && v.boolean(i)) values[k >> 3] |= std::uint8_t(1u << (k & 7));
      });
      list.push_back(values);
      break;
    }
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: {
      bool large = t.id == TypeId::LargeUtf8 || t.id == TypeId::LargeBinary;
      std::size_t total = 0;
      each([&](const ArrayView& v, std::int64_t i, std::int64_t) { total += v.bytes(i).size(); });
      if (!large && total > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return err(std::string("a dictionary grows past what its offsets can address"));
      std::uint8_t* offsets = bytes(static_cast<std::size_t>(n + 1) * (large ? 8 : 4));
      std::uint8_t* data = bytes(total);
      std::size_t at = 0;
      auto put = [&](std::int64_t k, std::size_t value) {
        if (large) {
          std::int64_t o = static_cast<std::int64_t>(value);
          std::memcpy(offsets + 8 * k, &o, 8);
        } else {
          std::int32_t o = static_cast<std::int32_t>(value);
          std::memcpy(offsets + 4 * k, &o, 4);
        }
      };
      put(0, 0);
      each([&](const ArrayView& v, std::int64_t i, std::int64_t k) {
        auto s = v.bytes(i);
        if (!s.empty()) std::memcpy(data + at, s.data(), s.size());
        at += s.size();
        put(k + 1, at);
      });
      list.push_back(offsets);
      list.push_back(data);
      break;
    }
    default: {
      std::int64_t w = fixed_width(t);
      if (w <= 0 || t.id == TypeId::Null || !field.children.empty())
        return err(std::string("a dictionary delta of nested values is not read by this build"));
      std::uint8_t* values = bytes(static_cast<std::size_t>(n * w));
      each([&](const ArrayView& v, std::int64_t i, std::int64_t k) {
        std::memcpy(values + k * w, v.fixed_bytes(i), static_cast<std::size_t>(w));
      });
      list.push_back(values);
    }
  }
  out = ArrowArray{};
  out.length = n;
  out.null_count = nulls;
  out.n_buffers = static_cast<std::int64_t>(list.size());
  out.buffers = list.data();
  out.release = owned_elsewhere;
  return {};
}

}  // namespace

Result<void, std::string> IpcStreamReader::read_dictionary(const Table& dict, std::string_view body) {
  auto id = dict.get<std::int64_t>(slot::dictionary_batch::kId, 0);
  auto data = dict.table(slot::dictionary_batch::kData);
  auto delta = dict.get<std::uint8_t>(slot::dictionary_batch::kIsDelta, 0);
  if (!id || !data || !delta) return err(std::string("a dictionary batch does not parse"));
  auto found = dictionaries_.find(*id);
  if (found == dictionaries_.end())
    return err("a dictionary batch names the unknown dictionary " + std::to_string(*id));
  Dictionary& d = found->second;
  auto memory = std::make_shared<BatchMemory>();
  BatchBuilder builder(*data, body, *memory, dictionaries_, budget_);
  if (auto o = builder.open(); !o) return err(o.error());
  auto array = builder.build(*d.field, d.layout, 1);
  if (!array) return err(array.error());
  auto view = check_array(*d.field, **array);
  if (!view) return err(view.error());
  if (*delta && d.array) {
    auto old_view = check_array(*d.field, *d.array);
    if (!old_view) return err(old_view.error());
    ArrowArray& joined = memory->arrays.emplace_back();
    if (auto r = append_delta(*d.field, *old_view, *view, *memory, joined, budget_); !r) return err(r.error());
    auto joined_view = check_array(*d.field, joined);
    if (!joined_view) return err(joined_view.error());
    memory->keep.push_back(d.memory);
    *array = &joined;
  }
  d.memory = std::move(memory);
  d.array = *array;
  return {};
}

Result<IpcBatch, std::string> IpcStreamReader::read_batch(const Table& batch, std::string_view body) {
  auto length = batch.get<std::int64_t>(slot::record_batch::kLength, 0);
  if (!length || *length < 0) return err(std::string("the batch's length is out of range"));
  IpcBatch out;
  out.rows_ = *length;
  out.memory_ = std::make_shared<BatchMemory>();
  out.memory_->keep.push_back(schema_);
  BatchBuilder builder(batch, body, *out.memory_, dictionaries_, budget_);
  if (auto o = builder.open(); !o) return err(o.error());
  for (std::size_t i = 0; i < schema_->children.size(); ++i) {
    auto array = builder.build(schema_->children[i], layouts_[i], 1);
    if (!array) return err(array.error());
    auto view = check_array(schema_->children[i], **array);
    if (!view) return err(view.error());
    if (view->length() < *length)
      return err("the column \"" + schema_->children[i].name + "\" is shorter than its batch");
    out.columns_.push_back(std::move(*view));
  }
  return out;
}

Result<IpcStream, IpcError> IpcStreamReader::run() {
  auto not_a_stream = [](std::string d) { return IpcError{IpcFault::NotAStream, std::move(d)}; };
  auto bad_batch = [](std::string d) { return IpcError{IpcFault::BadBatch, std::move(d)}; };
  IpcStream stream;
  bool have_schema = false;
  for (;;) {
    std::string_view meta, body;
    auto frame = next_frame(meta, body);
    if (!frame) return err(have_schema ? bad_batch(frame.error()) : not_a_stream(frame.error()));
    if (!*frame) break;
    fb::Buffer& buf = ***frame;
    auto message = Table::root(buf);
    auto header_type = message->get<std::uint8_t>(slot::message::kHeaderType, 0);
    auto header = message->table(slot::message::kHeader);
    if (!header_type || !header) {
      std::string why = "a message's header does not parse";
      return err(have_schema ? bad_batch(why) : not_a_stream(why));
    }
    if (!have_schema) {
      if (*header_type != kSchemaHeader) return err(not_a_stream("the first message is not a schema"));
      if (auto r = read_schema(*header); !r) return err(not_a_stream(r.error()));
      have_schema = true;
      stream.schema = schema_;
      continue;
    }
    if (*header_type == kDictionaryBatchHeader) {
      if (auto r = read_dictionary(*header, body); !r) return err(bad_batch(r.error()));
    } else if (*header_type == kRecordBatchHeader) {
      auto b = read_batch(*header, body);
      if (!b) return err(bad_batch(b.error()));
      stream.batches.push_back(std::move(*b));
    } else {
      return err(bad_batch("a message of kind " + std::to_string(*header_type) + " inside a record batch stream"));
    }
  }
  if (!have_schema) return err(not_a_stream("the stream holds no message"));
  return stream;
}

Result<IpcStream, IpcError> read_ipc_stream(std::string_view bytes) { return IpcStreamReader(bytes).run(); }

Result<std::optional<IpcBatch>, IpcError> IpcStreamReader::one(std::string_view message) {
  bool have_schema = schema_ != nullptr;
  auto fault = [&](std::string d) {
    return IpcError{have_schema ? IpcFault::BadBatch : IpcFault::NotAStream, std::move(d)};
  };
  bytes_ = message;
  pos_ = 0;
  // The stream as a whole keeps the allowance of a stream read at once, of
  // all the bytes seen so far: an allowance renewed with every message
  // would let a run of small delta dictionaries grow without bound.
  seen_ += static_cast<std::int64_t>(message.size());
  std::int64_t allowance = std::max<std::int64_t>(std::int64_t(16) << 20, seen_ * 256);
  budget_ += allowance - allowed_;
  allowed_ = allowance;
  std::string_view meta, body;
  auto frame = next_frame(meta, body);
  if (!frame) return err(fault(frame.error()));
  if (!*frame) {
    if (!have_schema) return err(fault("the stream ends before its schema"));
    return std::optional<IpcBatch>();
  }
  fb::Buffer& buf = ***frame;
  auto m = Table::root(buf);
  auto header_type = m->get<std::uint8_t>(slot::message::kHeaderType, 0);
  auto header = m->table(slot::message::kHeader);
  if (!header_type || !header) return err(fault("a message's header does not parse"));
  if (!have_schema) {
    if (*header_type != kSchemaHeader) return err(fault("the first message is not a schema"));
    if (auto r = read_schema(*header); !r) return err(fault(r.error()));
    return std::optional<IpcBatch>();
  }
  if (*header_type == kDictionaryBatchHeader) {
    if (auto r = read_dictionary(*header, body); !r) return err(fault(r.error()));
    return std::optional<IpcBatch>();
  }
  if (*header_type == kRecordBatchHeader) {
    auto b = read_batch(*header, body);
    if (!b) return err(fault(b.error()));
    return std::optional<IpcBatch>(std::move(*b));
  }
  return err(fault("a message of kind " + std::to_string(*header_type) + " inside a record batch stream"));
}

IpcMessageReader::IpcMessageReader() : impl_(std::make_unique<IpcStreamReader>(std::string_view())) {}
IpcMessageReader::~IpcMessageReader() = default;
IpcMessageReader::IpcMessageReader(IpcMessageReader&&) noexcept = default;
IpcMessageReader& IpcMessageReader::operator=(IpcMessageReader&&) noexcept = default;

Result<std::optional<IpcBatch>, IpcError> IpcMessageReader::read(std::string_view message) {
  return impl_->one(message);
}

std::shared_ptr<const Field> IpcMessageReader::schema() const { return impl_->schema(); }

}  // namespace qv::arrow
