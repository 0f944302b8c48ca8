// Arrow IPC streams turned into cell texts: a stream of five columns
// (integers, doubles, texts, timestamps and a dictionary column) written by
// apache-arrow is read by our IPC reader and every value formatted, and the
// same bytes are read by apache-arrow in Node formatting every value, in one
// run. Prints each side's rows per second and the ratio.
//
//   arrow_ipc_bench [ROWS] [RUNS]     (default 1000000 rows, best of 3 runs)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qv/arrow/display.h"
#include "qv/arrow/ipc.h"

namespace fs = std::filesystem;

namespace {

std::string run_out(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path fixtures = fs::path(QV_SOURCE_DIR) / "libs/arrow/tests/fixtures";
  const fs::path file = fs::temp_directory_path() / ("qv-arrow-bench-" + std::to_string(::getpid()) + ".arrows");
  std::string write = "node '" + (fixtures / "write-fixtures.js").string() + "' --bench '" + file.string() + "' " +
                      std::to_string(rows);
  if (std::system(write.c_str()) != 0) {
    std::cerr << "arrow_ipc_bench: apache-arrow could not write the stream (run scripts/setup)\n";
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();

  double best = 1e99;
  std::size_t chars = 0;
  long read_rows = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto stream = qv::arrow::read_ipc_stream(bytes);
    if (!stream) {
      std::cerr << "arrow_ipc_bench: " << stream.error().description << "\n";
      return 1;
    }
    std::string cell;
    chars = 0;
    read_rows = 0;
    for (const auto& batch : stream->batches) {
      for (std::int64_t row = 0; row < batch.rows(); ++row)
        for (const auto& column : batch.columns()) {
          if (column.is_null(row)) continue;
          cell.clear();
          qv::arrow::append_display(column, row, cell);
          chars += cell.size();
        }
      read_rows += batch.rows();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
  }

  double node_best = 1e99;
  long node_rows = 0;
  for (int r = 0; r < runs; ++r) {
    std::string out = run_out("node '" + (fixtures / "read-all.js").string() + "' '" + file.string() + "'");
    long n = 0;
    double seconds = 0;
    if (std::sscanf(out.c_str(), "rows=%ld seconds=%lf", &n, &seconds) != 2) {
      std::cerr << "arrow_ipc_bench: the Node side answered: " << out << "\n";
      fs::remove(file);
      return 1;
    }
    node_rows = n;
    node_best = std::min(node_best, seconds);
  }
  fs::remove(file);

  double ours = read_rows / best, node = node_rows / node_best;
  std::printf("stream: %ld rows, 5 columns, %zu bytes\n", read_rows, bytes.size());
  std::printf("ours:   %.0f rows/s (%.3f s, %zu characters)\n", ours, best, chars);
  std::printf("node:   %.0f rows/s (%.3f s)\n", node, node_best);
  std::printf("ratio:  %.2f (goal: at least 2)\n", ours / node);
  return node_rows == read_rows ? 0 : 1;
}
