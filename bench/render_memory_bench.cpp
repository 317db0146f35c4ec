// Peak memory of the renderer as a user runs it: the dense stress song, resampled to
// 48 kHz and written as FLAC, which is the most the renderer ever holds for a model
// without the JV-880's 10 MB of optional wave ROMs. The target is 12 MB.
//
// Counter: peak_rss_MB = the renderer process's peak resident memory (the largest child
// waited for so far), in MiB.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBuild = ORVALE_BUILD_DIR;

void BM_Render_ProcessPeakMemory(benchmark::State& state) {
    char dir_template[] = "/tmp/orvale-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string out = std::string(dir_template) + "/s.flac";
    std::vector<std::string> args = {kBuild + "/orvale-sc55-render", kBuild + "/demo/stress.mid", "-o", out,
                                     "-d", kBuild + "/demo/roms", "-r", "48000", "-q"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the renderer");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the renderer failed");
            break;
        }
    }
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
    unlink(out.c_str());
    rmdir(dir_template);
}

}  // namespace

BENCHMARK(BM_Render_ProcessPeakMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
