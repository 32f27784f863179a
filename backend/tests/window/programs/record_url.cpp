// Stands in for the desktop's browser in window tests: appends each address
// it is given, one a line, to the file named by VEYRA_TEST_OPENED_URLS.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  const char* file = std::getenv("VEYRA_TEST_OPENED_URLS");
  if (file == nullptr) return 2;
  std::ofstream out(file, std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return out ? 0 : 1;
}
