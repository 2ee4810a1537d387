// SPDX-License-Identifier: MIT
// Stand-in for the game client process: writes its process id, then waits for its stop file
// or its time limit, and ends with the exit code it was given. It has no window and does nothing
// else. On request it records the moment it ends on the steady clock (milliseconds), the clock
// the stand-in Discord's event log gives, so that a test can time what follows the game's end
// without two clocks in between. On request it restarts itself as a game does after an update:
// when its restart file appears it starts a copy of itself and ends. Given a status folder it
// also plays the game side: it writes the sample status there through the status writer, renews
// it while it runs, and writes in_world false as it ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "brightrelay_status.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <spawn.h>
#include <time.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

unsigned long own_process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(GetCurrentProcessId());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool file_exists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

void sleep_ms(unsigned milliseconds) {
#if defined(_WIN32)
    Sleep(milliseconds);
#else
    struct timespec delay = {0, static_cast<long>(milliseconds) * 1000000L};
    nanosleep(&delay, nullptr);
#endif
}

// Through a temporary file and a rename, so that a reader never sees a half-written id.
bool write_pid_file(const std::string& path) {
    std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool written = std::fprintf(file, "%lu\n", own_process_id()) > 0;
    if (std::fclose(file) != 0) written = false;
    std::remove(path.c_str());  // Windows' rename does not replace
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage(const char* problem) {
    std::fprintf(stderr, "Kel_Nordvale: %s\nusage: Kel_Nordvale.exe [--pid-file FILE] [--stop-file FILE] "
                         "[--max-seconds N] [--exit-code N] [--exit-time-file FILE] [--auth-token T] "
                         "[--restart-file FILE] [--status-folder DIR]\n"
                         "When the restart file appears, it starts a copy of itself with the same options,\n"
                         "but without --restart-file and with \".copy\" added to each other FILE, and ends.\n",
                 problem);
    return 2;
}

// The game side's status of the stand-in: the sample character in the world.
BrightrelayStatus sample_status(bool in_world) {
    BrightrelayStatus status = {1, in_world ? 1 : 0, "Tamsin", "Harbor Market", "Lantern Keepers", "coastal",
                                "Warden", "Human", 27};
    return status;
}

// Writes the status when one is asked for; a failed write is said once per failure.
void write_status(const std::string& folder, bool in_world) {
    if (folder.empty()) return;
    BrightrelayStatus status = sample_status(in_world);
    int error = brightrelay_status_write(folder.c_str(), &status);
    if (error != 0) std::fprintf(stderr, "Kel_Nordvale: status not written in %s (error %d)\n", folder.c_str(), error);
}

using Options = std::vector<std::pair<std::string, std::string>>;

// The options of the copy a restart starts: its own files, and no restart of its own.
std::vector<std::string> copy_arguments(const Options& options) {
    std::vector<std::string> arguments;
    for (const auto& option : options) {
        if (option.first == "--restart-file") continue;
        bool file = option.first == "--pid-file" || option.first == "--stop-file" || option.first == "--exit-time-file";
        arguments.push_back(option.first);
        arguments.push_back(file ? option.second + ".copy" : option.second);
    }
    return arguments;
}

long long steady_ms_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#if !defined(_WIN32)
// posix_spawn returns once the kernel has begun to replace the child's image, not once it is
// done: for a moment the child's command line is its parent's, then empty, and its name is the
// kernel's short one. A scan of the process list right after this process ends could then miss
// the copy, where CreateProcess returns with the new process listed under its name. So the copy
// is waited for (5 s at most) until it lists its own command line. False when it never does.
bool listed_with_own_command_line(pid_t process, const std::vector<char*>& argv) {
    std::string expected;
    for (const char* argument : argv) {
        if (argument != nullptr) expected.append(argument).push_back('\0');
    }
    std::string path = "/proc/" + std::to_string(process) + "/cmdline";
    for (long long given_up_at = steady_ms_now() + 5000; steady_ms_now() < given_up_at;) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return false;
        std::string listed;
        char chunk[4096];
        size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) listed.append(chunk, count);
        std::fclose(file);
        if (listed == expected) return true;
        sleep_ms(1);
    }
    return false;
}
#endif

// Starts the program itself again, under the name it was started with (the name a scan of the
// process list goes by), with arguments. True when the copy runs and is listed under that name.
bool start_copy(const char* own_name, const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    (void)own_name;
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
    if (length == 0 || length >= sizeof module) return false;
    std::string command_line = "\"" + std::string(module) + "\"";
    for (const std::string& argument : arguments) command_line += " \"" + argument + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information = {};
    if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &information)) {
        return false;
    }
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
    return true;
#else
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(own_name));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t copy = 0;
    return posix_spawn(&copy, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 &&
           listed_with_own_command_line(copy, argv);
#endif
}

// The last thing before the process ends: the steady clock then, in milliseconds, as text.
int exit_recorded(const std::string& path, int exit_code, const std::string& status_folder) {
    write_status(status_folder, false);
    if (!path.empty()) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fprintf(file, "%lld\n", steady_ms_now());
            std::fclose(file);
        }
    }
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pid_file;
    std::string stop_file;
    std::string exit_time_file;
    std::string status_folder;
    std::string restart_file;
    double max_seconds = 300;
    int exit_code = 0;
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) return usage(("option " + name + " needs a value").c_str());
        std::string value = argv[++i];
        options.emplace_back(name, value);
        if (name == "--pid-file") {
            pid_file = value;
        } else if (name == "--stop-file") {
            stop_file = value;
        } else if (name == "--exit-time-file") {
            exit_time_file = value;
        } else if (name == "--status-folder") {
            status_folder = value;
        } else if (name == "--restart-file") {
            restart_file = value;
        } else if (name == "--max-seconds") {
            char* end = nullptr;
            max_seconds = std::strtod(value.c_str(), &end);
            if (!end || *end != '\0' || max_seconds < 0) return usage("bad --max-seconds");
        } else if (name == "--auth-token") {
            // A launcher's session secret on the game's command line: taken and ignored, so that
            // tests can show it never reaches what players share.
        } else if (name == "--exit-code") {
            char* end = nullptr;
            exit_code = static_cast<int>(std::strtol(value.c_str(), &end, 10));
            if (!end || *end != '\0') return usage("bad --exit-code");
        } else {
            return usage(("unknown option " + name).c_str());
        }
    }
    if (!pid_file.empty() && !write_pid_file(pid_file)) {
        std::fprintf(stderr, "Kel_Nordvale: cannot write %s\n", pid_file.c_str());
        return 1;
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long long>(max_seconds * 1000.0));
    auto renew_at = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (!stop_file.empty() && file_exists(stop_file)) return exit_recorded(exit_time_file, exit_code, status_folder);
        if (!restart_file.empty() && file_exists(restart_file)) {
            if (!start_copy(argv[0], copy_arguments(options))) {
                std::fprintf(stderr, "Kel_Nordvale: cannot start a copy of itself\n");
                return 1;
            }
            // The copy carries on as the game, its status with it: nothing hides the card here.
            return exit_recorded(exit_time_file, exit_code, std::string());
        }
        if (std::chrono::steady_clock::now() >= renew_at) {
            write_status(status_folder, true);
            renew_at += std::chrono::seconds(BRIGHTRELAY_STATUS_RENEW_SECONDS);
        }
        sleep_ms(20);
    }
    return exit_recorded(exit_time_file, exit_code, status_folder);
}
