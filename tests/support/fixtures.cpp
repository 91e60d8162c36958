// readFixture: reads committed fixtures from the directory the build names.
#include "support/fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Reads fixtures whole, and derives key text and CA bundles of a chosen size from PEM text.
std::string readFixture(std::string_view name) {
  std::string path = std::string(PAYMENT_FIXTURES_DIR) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture not found: " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pemBody(std::string_view pem) {
  std::string body;
  size_t start = 0;
  while (start < pem.size()) {
    size_t end = pem.find('\n', start);
    if (end == std::string_view::npos) end = pem.size();
    std::string_view line = pem.substr(start, end - start);
    if (!line.starts_with("-----")) body += line;
    // When the last line has no line feed, end is pem.size(), so start passes it and the loop
    // stops.
    start = end + 1;
  }
  return body;
}

std::string caBundleOfSize(size_t size) {
  std::string text = readFixture("tls/ca.pem");
  while (text.size() < size) {
    // The line feed counts towards the size: 100 missing bytes become lines of 80 and 20, and one
    // missing byte a bare line feed.
    const size_t line = std::min<size_t>(80, size - text.size());
    text.append(line - 1, '#');
    text += '\n';
  }
  return text;
}
