// kvrx_pack [--prefix NAME] <input-dir> <output.kvrx>
// Packs a directory tree into a resource archive (see tree_packer.h).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "kvrx/tree_packer.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kvrx_pack [--prefix NAME] <input-dir> <output.kvrx>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kvrx::PackOptions options;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--prefix") == 0) {
    // The option needs a value, so its presence is tested before argv[arg + 1] is used.
    if (arg + 1 >= argc) return usage();
    options.prefix = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 2) return usage();
  try {
    kvrx::pack_tree(argv[arg], argv[arg + 1], options);
  } catch (const kvrx::PackError& error) {
    // PackError derives from std::runtime_error, so its handler must come before the general one.
    // Going through problems() gives each message its own prefix, where what() would print them
    // all behind a single one.
    for (const std::string& problem : error.problems())
      std::fprintf(stderr, "kvrx_pack: error: %s\n", problem.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kvrx_pack: error: %s\n", error.what());
    return 1;
  }
  return 0;
}
