/*
 * Works out from path text and stat calls which directory the program takes its data from. The
 * chain starts at argv[0]: a bare word is looked up in PATH, the result is made absolute and
 * folded, its last component is cut off, and a shared data folder beside that directory wins if it
 * exists. Nothing is kept between calls; PATH and the current directory are read afresh.
 */
#include "kit/base_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/'; }

// access() alone would also pass a directory with search permission, so the regular-file test
// keeps a folder of the same name in PATH from being taken for the program.
bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The PATH entry that holds `name`, joined with it; empty when none does.
std::string search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current directory.
        std::string candidate = dir.empty() ? std::string("./") : std::string(dir) + '/';
        candidate += name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        // A trailing colon leaves an empty rest, which the next pass treats as one last empty
        // entry: "/bin:" tries /bin/name, then ./name.
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string app_program_path(const char* argv0) {
    std::string word = argv0 ? argv0 : "";
    if (!word.empty() && word.find('/') == std::string::npos) {
        std::string found = search_path(word);
        if (!found.empty()) word = std::move(found);
    }
    fs::path p(word);
    if (!p.is_absolute()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        // If the current directory cannot be read, the path stays relative rather than failing.
        if (!ec) p = cwd / p;
    }
    // On this host "\" is an ordinary file-name character, not a separator,
    // so the path is taken as it is; only the one trailing "/" goes.
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string app_directory_part(std::string_view path) {
    if (path.empty()) return ".";
    size_t end = path.size();
    while (end > 1 && is_separator(path[end - 1])) --end;
    path = path.substr(0, end);
    if (path.size() == 1 && is_separator(path[0])) return std::string(path);
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1])) --i;
    // Here i is the index just after the last separator: for "/usr/bin" it is 5, and the cut at 4
    // gives "/usr".
    if (i == 0) return ".";
    if (i == 1) return "/";
    return std::string(path.substr(0, i - 1));
}

bool app_directory_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string app_find_base_path(const char* argv0, FILE* out) {
    std::string base = app_directory_part(app_program_path(argv0));
    std::fprintf(out, "Base path is: %s\n", argv0 ? argv0 : "");
    const std::string share = base + "/../share/orvale-sc55";
    if (app_directory_exists(share)) base = share;
    return base;
}

std::string app_trim_separators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string rom_search_hint(const std::string& base_path, const std::string& option) {
    return "No complete ROM set in '" + base_path + "': name the folder that holds one with " + option +
           " (a build makes a demo set in build/demo/roms).\n";
}
