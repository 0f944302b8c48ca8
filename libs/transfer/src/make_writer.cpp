#include "qv/transfer/csv.h"
#include "qv/transfer/html.h"
#include "qv/transfer/insert.h"
#include "qv/transfer/json.h"
#include "qv/transfer/markdown.h"
#include "qv/transfer/writer.h"
#include "qv/transfer/xlsx.h"
#include "qv/transfer/xml.h"

namespace qv::transfer {

qv::Result<std::unique_ptr<ExportWriter>, AppError> make_writer(ExportFormat format, const WriterSettings& s,
                                                                std::optional<driver::InsertTarget> target) {
  using Out = std::unique_ptr<ExportWriter>;
  switch (format) {
    case ExportFormat::Csv: return Out(std::make_unique<CsvWriter>(s));
    case ExportFormat::Json: return Out(std::make_unique<JsonWriter>(s.line_ending));
    case ExportFormat::InsertScript:
      if (!target) return qv::err(AppError::refused(std::string(kNoTableForScript)));
      {
        auto writer = std::make_unique<InsertWriter>(target->relation, target->columns, std::move(target->preamble),
                                                     target->literal, s.line_ending, s.rows_per_statement);
        writer->set_binary_literal(target->binary_literal);
        writer->set_marked_rows(target->marked_select.has_value());
        return Out(std::move(writer));
      }
    case ExportFormat::Markdown: return Out(std::make_unique<MarkdownWriter>(s.line_ending));
    case ExportFormat::Html: return Out(std::make_unique<HtmlWriter>(s.line_ending));
    case ExportFormat::Xml: return Out(std::make_unique<XmlWriter>(s.line_ending));
    case ExportFormat::Xlsx: {
      auto made = XlsxWriter::create(s.header);
      if (!made) return qv::err(made.error());
      return Out(std::move(*made));
    }
  }
  return qv::err(AppError::internal("unknown export format"));
}

}  // namespace qv::transfer
