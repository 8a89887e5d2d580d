// oak-demo-prepare: makes a demo working directory for the application.
//   oak-demo-prepare <directory> <configuration>
// See app/demo/OxDemoDirectory.h for what it holds.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/demo/OxDemoDirectory.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <directory> <configuration>\n", argv[0]);
    return 2;
  }
  const std::string problem = oak::OxPrepareDemoDirectory(argv[1], argv[2]);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  std::printf("demo working directory ready: %s (user Ada Admin, password %s)\n",
              std::filesystem::absolute(argv[1]).c_str(), oak::kOxDemoPassword);
  return 0;
}
