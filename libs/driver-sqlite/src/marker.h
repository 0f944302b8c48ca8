// The select list whose rows end with a marker of each value's storage
// class, one letter a value, by which a dump and an insert script write
// each value as what it is: SQLite keeps a class per value, not per
// column, and a blob's text reads like a text of its digits.
#pragma once

#include <string>
#include <vector>

namespace qv::driver::sqlite {

// `columns` are quoted names or expressions.
inline std::string marked_select_list(const std::vector<std::string>& columns) {
  std::string list, marker;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      list += ", ";
      marker += "||";
    }
    list += columns[i];
    // A text is marked "c": its CRs are written as char(13), which sqlite3
    // reads back, where it drops a CR before a line end.
    marker += "case typeof(" + columns[i] + ") when 'text' then 'c' else substr(typeof(" + columns[i] + "),1,1) end";
  }
  return list + ", " + marker;
}

}  // namespace qv::driver::sqlite
