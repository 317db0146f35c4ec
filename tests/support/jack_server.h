// A private JACK server for one test, on the dummy back end (no sound card
// needed), with this process's environment pointed at it; and the helpers the
// JACK tests share: finding a program on PATH, this program's own path, and
// names unique to this process.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/rom_fixture.h"

namespace orvale_test {

using namespace std::chrono_literals;

inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

inline std::string self_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

inline std::string unique_name(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("orvale-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A private JACK server for one test, and this process pointed at it. Its
// periods are long (1024 frames), so that a MIDI port's buffer holds all the
// messages of a period even when the loaded machine runs a period late.
// JACK keeps a registry of at most eight servers per machine, so the tests'
// servers take turns: each holds a lock file for its lifetime.
class JackServer {
   public:
    JackServer() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string lock_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvale-test-jackd.lock";
        lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_fd_ >= 0) flock(lock_fd_, LOCK_EX);
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) start_server();
    }
    ~JackServer() {
        stop_server();
        if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    ProcessOptions options() const {
        ProcessOptions po;
        po.env = env_;
        po.timeout = 60000ms;
        return po;
    }

    // Starts a client process; it ends with the server.
    ChildProcess& start(const std::string& program, const std::vector<std::string>& args,
                        std::map<std::string, std::string> extra_env = {}) {
        ProcessOptions po = options();
        for (auto& [k, v] : extra_env) po.env[k] = v;
        po.timeout_signal = SIGKILL;
        clients_.push_back(std::make_unique<ChildProcess>(program, args, po));
        return *clients_.back();
    }

    // Waits until a MIDI port of that name exists.
    bool wait_for_port(const std::string& port) {
        for (int i = 0; i < 400; ++i) {  // 20 s at most: the machine may be loaded
            const auto r = orvale_test::run_process(find_program("jack_lsp"), {}, options());
            if (r.out.find(port + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // jack_midiseq: note 60 and note 63 (or the two given) in turn, each
    // 1200 frames long.
    bool start_midiseq(const std::string& client, int note_a = 60, int note_b = 63) {
        start(find_program("jack_midiseq"),
              {client, "4800", "0", std::to_string(note_a), "1200", "2400", std::to_string(note_b), "1200"});
        return wait_for_port(client + ":out");
    }
    bool start_sender(const std::string& client) {
        start(self_path(), {}, sender_env(client));
        return wait_for_port(client + ":out");
    }
    // A sender that connects to the first port whose name holds `to` and
    // sends `rounds` rounds (0: until it is ended).
    void start_sender_to(const std::string& client, const std::string& to, int rounds,
                         const std::string& api = "jack", bool small = false) {
        auto env = sender_env(client);
        if (small) env["ORVALE_TEST_MIDI_SMALL"] = "1";
        env["ORVALE_TEST_MIDI_TO"] = to;
        env["ORVALE_TEST_MIDI_API"] = api;
        if (rounds > 0) env["ORVALE_TEST_MIDI_ROUNDS"] = std::to_string(rounds);
        start(self_path(), {}, env);
    }

   private:
    static std::map<std::string, std::string> sender_env(const std::string& client) {
        // Built with ThreadSanitizer, the sender would report the JACK
        // library's own lock-free ring buffer, which it cannot see into.
        return {{"ORVALE_TEST_MIDI_SEND", client}, {"TSAN_OPTIONS", "report_bugs=0"}};
    }

    void start_server() {
        name_ = unique_name("jack");
        env_["JACK_DEFAULT_SERVER"] = name_;
        env_["JACK_NO_AUDIO_RESERVATION"] = "1";
        env_["JACK_NO_START_SERVER"] = "1";
        for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
        ProcessOptions po = options();
        server_ = std::make_unique<ChildProcess>(
            find_program("jackd"),
            std::vector<std::string>{"--no-realtime", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "1024",
                                     "-C", "2", "-P", "2"},
            po);
        po.timeout = 15000ms;
        const auto r = orvale_test::run_process(find_program("jack_wait"), {"-w", "-t", "10"}, po);
        ready_ = r.exit_code == 0 && server_->running();
        if (!ready_) {
            error_ += "jackd did not come up: " + server_->err_so_far() + r.out + r.err + "\n";
            stop_server();
        }
    }

    // The clients end on SIGINT (jack_midiseq ignores SIGTERM) and close
    // their connections, then the server ends on SIGTERM. A client killed
    // without closing would hold the server's shutdown for seconds.
    void stop_server() {
        for (auto& c : clients_)
            if (c->running()) c->send_signal(SIGINT);
        for (auto& c : clients_) c->wait(3000ms);  // then SIGKILL
        clients_.clear();
        if (server_ && server_->running()) server_->send_signal(SIGTERM);
        if (server_) server_->wait(5000ms);
        server_.reset();
    }

    int lock_fd_ = -1;
    std::string name_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> server_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
    bool ready_ = false;
    std::string error_;
};

#define REQUIRE_JACKD()                                                                      \
    if (find_program("jackd").empty())                                                       \
        GTEST_SKIP() << "jackd is not installed (scripts/deps.sh installs jackd2); no MIDI " \
                        "service to test against";

}  // namespace orvale_test
