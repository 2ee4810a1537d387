// SPDX-License-Identifier: MIT
// Entry point of the platform tests. The Discord socket search always tries the real /tmp, so
// tests that serve a socket there, or need a search to find nothing, would meet every other
// test run on the machine (ctest runs these tests side by side with each other and with the
// end-to-end scenarios, whose programs search /tmp too). Where it can (as root), the run gets a
// /tmp of its own: a private mount namespace with an empty tmpfs there. Elsewhere the tests run
// on the shared /tmp, one at a time (ctest's lock), and skip what a Discord pipe already served
// there makes impossible.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// mkdir -p, for a folder in the new /tmp.
bool make_folders(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

bool give_the_run_a_tmp_of_its_own(void)
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return false;
    }
    self[length] = '\0';
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Mounts made here must not reach the machine's namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    // A test binary built under /tmp (a checkout there) would vanish behind the new /tmp, and
    // the tests that look at the program's own path with it: its folder is bound back in at
    // the same path, reached through a descriptor opened while it was still in sight (in this
    // namespace: a bind takes its source from the caller's own mounts).
    std::string folder(self, strrchr(self, '/') - self);
    int kept = -1;
    if (folder.compare(0, 5, "/tmp/") == 0) {
        kept = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (kept < 0) {
            return false;
        }
    }
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0) {
        if (kept >= 0) {
            close(kept);
        }
        return false;
    }
    if (kept < 0) {
        return true;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(kept);
    bool bound = make_folders(folder) &&
                 mount(source.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    close(kept);
    if (!bound) {
        umount2("/tmp", MNT_DETACH);  // back to the shared /tmp, the program in sight
    }
    return bound;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!give_the_run_a_tmp_of_its_own()) {
        fprintf(stderr, "note: the platform tests run on the shared /tmp\n");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
