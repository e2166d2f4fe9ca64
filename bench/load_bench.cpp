// Measures ToolchainConfig::load on generated files of 1,000, 10,000 and 100,000
// toolchains in the pretty layout users see: time per load, throughput and time
// per toolchain, which stays flat when reading scales linearly.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "config/model.h"

namespace {

using quillet::config::ToolchainConfig;

// A mix of kinds: mostly managed entries, some local ones with an env, some aliases.
std::string generate(int toolchains) {
  std::string text = "{\n  \"default_toolchain\": \"stable-0\",\n  \"toolchains\": {";
  for (int i = 0; i < toolchains; ++i) {
    const std::string n = std::to_string(i);
    text += i == 0 ? "\n" : ",\n";
    if (i % 10 == 7) {
      text += "    \"local-" + n + "\": {\n      \"type\": \"local\",\n      \"path\": \"C:\\\\Tools\\\\quillet-" + n +
              "\",\n      \"env\": {\n        \"QUILLET_EXTENSIONS_DIR\": \"C:\\\\ext\\\\" + n + "\"\n      }\n    }";
    } else if (i % 10 == 9) {
      text += "    \"alias-" + n + "\": {\n      \"type\": \"alias\",\n      \"target\": \"stable-" + n + "\"\n    }";
    } else {
      text += "    \"stable-" + n + "\": {\n      \"type\": \"managed\",\n      \"channel\": \"stable\",\n" +
              "      \"version\": \"2026.1." + n + "\",\n      \"arch\": \"x64\",\n      \"pinned\": false\n    }";
    }
  }
  return text + "\n  }\n}\n";
}

// The machine is shared, so the time the process ran, not the time that passed.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  std::printf("%12s %10s %10s %10s %12s\n", "toolchains", "bytes", "ms/load", "MB/s", "ns/toolchain");
  for (int toolchains : {1000, 10000, 100000}) {
    const std::string path = dir + "/toolchains-" + std::to_string(toolchains) + ".json";
    const std::string text = generate(toolchains);
    std::ofstream(path, std::ios::binary) << text;

    // The best of enough loads to fill about a second: the least disturbed figure.
    std::vector<double> seconds;
    double total = 0;
    while (seconds.size() < 5 || (total < 1.0 && seconds.size() < 1000)) {
      const double start = cpu_seconds();
      const auto config = ToolchainConfig::load(path);
      const double took = cpu_seconds() - start;
      if (!config || config->toolchains.size() != static_cast<size_t>(toolchains)) {
        std::fprintf(stderr, "load failed: %s\n", config ? "wrong count" : config.error().one_line().c_str());
        return 1;
      }
      seconds.push_back(took);
      total += took;
    }
    const double best = *std::min_element(seconds.begin(), seconds.end());
    std::printf("%12d %10zu %10.3f %10.1f %12.1f\n", toolchains, text.size(), best * 1e3, text.size() / best / 1e6,
                best * 1e9 / toolchains);
  }
  return 0;
}
