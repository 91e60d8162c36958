// readFixture: reads committed fixtures from the directory the build names.
#include "support/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

std::string readFixture(std::string_view name) {
  std::string path = std::string(PAYMENT_FIXTURES_DIR) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture not found: " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
