// Rows of a CSV file as a Python program prints them for the tests: one
// line per row, each field "x" followed by the hex digits of its UTF-8
// bytes, fields separated by blanks (so that any byte, line breaks and
// blanks included, comes through a pipe or a file unchanged).
#pragma once

#include <string>
#include <vector>

namespace oak::testing {

inline std::vector<std::vector<std::string>> hexRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> row;
    size_t at = 0;
    while (at < line.size()) {
      size_t next = line.find(' ', at);
      if (next == std::string::npos) next = line.size();
      std::string field;
      for (size_t i = at + 1; i + 1 < next; i += 2)
        field.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
      row.push_back(field);
      at = next + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace oak::testing
