// Writes every argument after the program name on a line of its own to
// "argv.txt" in the working directory.
#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* f = std::fopen("argv.txt.part", "w");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return std::rename("argv.txt.part", "argv.txt") == 0 ? 0 : 1;
}
