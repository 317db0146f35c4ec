// The Python module's costs, in one process with an embedded interpreter:
//   - render() per call from a Python loop against Unit::render from C++, for
//     small blocks (64 frames) and large ones;
//   - units rendering on 1 and 4 Python threads (the interpreter lock is let
//     go while they run, so 4 threads should give well over 3 times the frames),
//     and the same on C++ threads for the machine's own scaling;
//   - render_midi over Debian's openmsx songs against the renderer's own batch.
// The module is imported from the build tree (ORVALE_PYTHON_DIR).
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <orvale/sc55.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

const std::string kDemoRoms = std::string(ORVALE_BUILD_DIR) + "/demo/roms";
const std::string kOpenmsx = "/usr/share/games/openttd/baseset/openmsx";

// The interpreter, started once, with the helpers the benchmarks call.
py::dict& python() {
    static py::scoped_interpreter interpreter;
    static py::dict ns = [] {
        py::dict d;
        py::module_::import("sys").attr("path").attr("insert")(0, ORVALE_PYTHON_DIR);
        py::exec(R"(
import glob, threading, time, concurrent.futures
import numpy as np
import orvale

def booted(roms):
    u = orvale.Unit(roms)
    u.render(6400)
    u.post_midi(bytes([0xC0, 0, 0x90, 60, 100, 64, 90, 0x91, 67, 110]))
    return u

def loop(render, n, k):
    for _ in range(k):
        render(n)

def loop_out(render, out, k):
    for _ in range(k):
        render(out=out)

def threads(units, frames):
    def work(u):
        left = frames
        while left:
            n = min(4096, left)
            u.render(n)
            left -= n
    ts = [threading.Thread(target=work, args=(u,)) for u in units]
    for t in ts: t.start()
    for t in ts: t.join()

def corpus(songs, roms, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return sum(len(a) for a in pool.map(lambda s: orvale.render_midi(s, roms), songs))
)",
                 d);
        d["roms"] = d["orvale"].attr("load_roms")(kDemoRoms);
        return d;
    }();
    return ns;
}

void BM_CppRender(benchmark::State& state) {
    auto unit = orvale::Unit::open(kDemoRoms, std::nullopt);
    if (!unit) return state.SkipWithError("no demo ROM set");
    unit->set_diagnostics(nullptr, nullptr);
    const size_t n = size_t(state.range(0));
    std::vector<int16_t> buf(2 * std::max<size_t>(n, 6400));
    unit->render(buf.data(), 6400);
    const uint8_t chord[] = {0xC0, 0, 0x90, 60, 100, 64, 90, 0x91, 67, 110};
    unit->post_midi(chord, sizeof chord);
    for (auto _ : state) {
        unit->render(buf.data(), n);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// 100 calls of a Python loop per iteration: the time per call is the iteration's / 100.
constexpr int kCallsPerIteration = 100;

void BM_PythonRender(benchmark::State& state) {
    py::dict& ns = python();
    py::object unit = ns["booted"](ns["roms"]);
    py::object render = unit.attr("render"), loop = ns["loop"];
    const int n = int(state.range(0));
    for (auto _ : state) loop(render, n, kCallsPerIteration);
    state.SetItemsProcessed(int64_t(state.iterations()) * n * kCallsPerIteration);
    state.counters["per_call_ns"] = benchmark::Counter(double(state.iterations()) * kCallsPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same into one array the caller keeps (out=): no array is made per call.
void BM_PythonRenderOut(benchmark::State& state) {
    py::dict& ns = python();
    py::object unit = ns["booted"](ns["roms"]);
    py::object out = ns["np"].attr("empty")(py::make_tuple(state.range(0), 2), "int16");
    py::object render = unit.attr("render"), loop = ns["loop_out"];
    for (auto _ : state) loop(render, out, kCallsPerIteration);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * kCallsPerIteration);
    state.counters["per_call_ns"] = benchmark::Counter(double(state.iterations()) * kCallsPerIteration,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each of N threads renders 2 s of a chord on a unit of its own; frames per second of all.
void BM_PythonThreads(benchmark::State& state) {
    py::dict& ns = python();
    const int64_t frames = 128000;
    py::list units;
    for (int64_t i = 0; i < state.range(0); ++i) units.append(ns["booted"](ns["roms"]));
    for (auto _ : state) ns["threads"](units, frames);
    state.SetItemsProcessed(int64_t(state.iterations()) * frames * state.range(0));
}

// The same from C++ threads, no interpreter at all: the machine's own scaling,
// against which the Python threads' figure is read.
void BM_CppThreads(benchmark::State& state) {
    const size_t frames = 128000;
    std::vector<std::unique_ptr<orvale::Unit>> units;
    for (int64_t i = 0; i < state.range(0); ++i) {
        units.push_back(orvale::Unit::open(kDemoRoms, std::nullopt));
        if (!units.back()) return state.SkipWithError("no demo ROM set");
        std::vector<int16_t> boot(2 * 6400);
        units.back()->render(boot.data(), 6400);
        const uint8_t chord[] = {0xC0, 0, 0x90, 60, 100, 64, 90, 0x91, 67, 110};
        units.back()->post_midi(chord, sizeof chord);
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& u : units)
            threads.emplace_back([&u, frames] {
                std::vector<int16_t> buf(2 * 4096);
                for (size_t left = frames; left;) {
                    const size_t n = std::min<size_t>(4096, left);
                    u->render(buf.data(), n);
                    left -= n;
                }
            });
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames) * state.range(0));
}

std::vector<std::string> openmsx_songs() {
    std::vector<std::string> songs;
    if (std::filesystem::is_directory(kOpenmsx))
        for (const auto& e : std::filesystem::directory_iterator(kOpenmsx))
            if (e.path().extension() == ".mid") songs.push_back(e.path().string());
    std::sort(songs.begin(), songs.end());
    return songs;
}

// Every openmsx song through render_midi, into arrays, on `jobs` threads.
void BM_Corpus_RenderMidi(benchmark::State& state) {
    py::dict& ns = python();
    const auto songs = openmsx_songs();
    if (songs.empty()) return state.SkipWithError("openttd-openmsx is not installed");
    py::list list;
    for (const auto& s : songs) list.append(s);
    int64_t frames = 0;
    for (auto _ : state) frames += ns["corpus"](list, ns["roms"], state.range(0)).cast<int64_t>();
    state.SetItemsProcessed(frames);
}

// The same songs through the renderer's batch (-O, WAV files), on `jobs` threads.
void BM_Corpus_Renderer(benchmark::State& state) {
    const auto songs = openmsx_songs();
    if (songs.empty()) return state.SkipWithError("openttd-openmsx is not installed");
    const std::string out = std::filesystem::temp_directory_path() / "orvale-python-bench";
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const std::string cmd = std::string("'") + ORVALE_RENDER_PATH + "' -q -d '" + kDemoRoms + "' -O '" + out +
                                "' -j " + std::to_string(state.range(0)) + " '" + kOpenmsx + "'";
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("the renderer failed");
    }
    std::filesystem::remove_all(out);
}

}  // namespace

BENCHMARK(BM_CppRender)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_PythonRender)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_PythonRenderOut)->Arg(64)->Arg(4096);
BENCHMARK(BM_PythonThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Corpus_RenderMidi)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Corpus_Renderer)->Arg(1)->Arg(4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
