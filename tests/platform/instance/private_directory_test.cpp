/*
 * Checks on the real file system which private directory is chosen, and that the instance lock has
 * one holder at a time. The directory tests build a state in a fresh scratch directory and call
 * resolve with a runtime path and the scratch directory as the place for the fallback. A sound
 * runtime directory is used as it is, an unfit one leads to a directory named after the effective
 * user, and when that one is unfit too, resolve gives nothing. The cases that hand a directory to
 * another user need root.
 */
#include "platform/instance/instance_lock.h"
#include "platform/instance/private_directory.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondrevo {
namespace {

namespace fs = std::filesystem;

// A scratch directory, removed with everything in it afterwards.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp fills in the XXXXXX in place and creates the directory with mode 0700.
        std::string pattern = (fs::temp_directory_path() / "ondrevo-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(path_); }
    // Two copies would share one directory, and the first to be destroyed would remove it under
    // the other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// Some user that is not us, to stand for whoever else shares the machine.
constexpr uid_t otherUser = 65534;

// The path where the fallback is expected: for user id 1000 and a scratch directory /tmp/a it is
// /tmp/a/ondrevo-1000.
std::string ownDirectoryIn(const Scratch& scratch)
{
    return scratch / ("ondrevo-" + std::to_string(::geteuid()));
}

TEST(PrivateDirectory, TakesASoundRuntimeDirectory)
{
    Scratch scratch;
    const auto runtime = scratch / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(private_directory::resolve(runtime.c_str(), scratch.path().c_str()), runtime);
    // Choosing the runtime directory must not create the fallback as a side effect.
    EXPECT_FALSE(fs::exists(ownDirectoryIn(scratch)));
}

TEST(PrivateDirectory, FallsBackToAnOwnDirectoryWhenTheRuntimeDirectoryIsUnfit)
{
    struct Case {
        const char* what;
        std::function<std::string(const Scratch&)> runtime; // empty text: unset
    };
    // Each function sets up its state inside the scratch directory it is given and returns the
    // path to offer as the runtime directory.
    const std::vector<Case> cases{
        {"unset",
         [](const Scratch&) {
             return std::string();
         }},
        {"relative",
         [](const Scratch&) {
             return std::string("runtime");
         }},
        {"missing",
         [](const Scratch& s) {
             return s / "missing";
         }},
        {"readable by others",
         [](const Scratch& s) {
             ::mkdir((s / "open").c_str(), 0755);
             ::chmod((s / "open").c_str(), 0755);
             // The chmod is there because the umask cuts down mkdir's mode: under umask 077 the
             // directory would come out as 0700 and be sound after all.
             return s / "open";
         }},
        {"someone else's",
         [](const Scratch& s) {
             ::mkdir((s / "theirs").c_str(), 0700);
             // An ASSERT cannot be used in a lambda that returns a value, so the failure is
             // recorded and the case goes on.
             if (::chown((s / "theirs").c_str(), otherUser, otherUser) != 0) {
                 ADD_FAILURE() << "chown needs root";
             }
             return s / "theirs";
         }},
        {"a link to a sound directory",
         [](const Scratch& s) {
             ::mkdir((s / "real").c_str(), 0700);
             // The target has the right owner and mode, so being a link is the only ground for
             // passing it over.
             fs::create_directory_symlink(s / "real", s / "link");
             return s / "link";
         }},
    };
    for (const auto& [what, makeRuntime] : cases) {
        Scratch scratch;
        const auto runtime = makeRuntime(scratch);
        // An unset directory is handed over as a null pointer, not as an empty string.
        const auto chosen = private_directory::resolve(runtime.empty() ? nullptr : runtime.c_str(),
                                                       scratch.path().c_str());
        ASSERT_EQ(chosen, ownDirectoryIn(scratch)) << what;
        struct stat info = {};
        // lstat does not follow links, so a symbolic link in the fallback's place would fail the
        // directory check below.
        ASSERT_EQ(::lstat(chosen->c_str(), &info), 0) << what;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << what;
        // The mask keeps the setuid, setgid and sticky bits in the comparison, so none of them may
        // be set either.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << what;
        EXPECT_EQ(info.st_uid, ::geteuid()) << what;
    }
}

TEST(PrivateDirectory, RefusesAnOwnDirectoryThatIsNotPrivate)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> squat;
    };
    // Each function puts something unfit at the fallback's path before resolve gets to it.
    const std::vector<Case> cases{
        {"made by another user",
         [](const std::string& path) {
             ::mkdir(path.c_str(), 0700);
             // A failed ASSERT leaves only this lambda; the test still goes on to call resolve.
             ASSERT_EQ(::chown(path.c_str(), otherUser, otherUser), 0);
         }},
        {"open to everyone",
         [](const std::string& path) {
             ::mkdir(path.c_str(), 0700);
             ::chmod(path.c_str(), 0777);
         }},
        {"a link to a directory elsewhere",
         [](const std::string& path) {
             ::mkdir((path + "-target").c_str(), 0700);
             ::symlink((path + "-target").c_str(), path.c_str());
         }},
        {"a plain file",
         [](const std::string& path) {
             ::close(::creat(path.c_str(), 0600));
         }},
    };
    for (const auto& [what, squat] : cases) {
        Scratch scratch;
        const auto own = ownDirectoryIn(scratch);
        squat(own);
        // With no runtime directory, the occupied fallback is the only choice left.
        EXPECT_EQ(private_directory::resolve(nullptr, scratch.path().c_str()), std::nullopt)
            << what;
        // Refused, and left exactly as found.
        struct stat info = {};
        // Looks at the entry itself, so in the link case this is the link and not its target.
        ASSERT_EQ(::lstat(own.c_str(), &info), 0) << what;
        EXPECT_FALSE(fs::exists(own + "/ondrevo.lock")) << what;
    }
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWhenTheHolderEnds)
{
    Scratch scratch;
    auto first = InstanceLock::tryAcquire(scratch.path());
    ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired);

    // flock belongs to the open file, so a second open in this process contends like
    // another launch would.
    EXPECT_EQ(InstanceLock::tryAcquire(scratch.path()).outcome, InstanceLock::Outcome::held);

    // A process that dies holding the lock leaves it free, whatever it left behind.
    first.lock.reset();
    // The parent has let go of the lock by now; otherwise the child's attempt would find it held.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = InstanceLock::tryAcquire(scratch.path());
        // _Exit runs no destructors, so the lock is still held when the process ends and the
        // kernel frees it by closing the file.
        std::_Exit(held.outcome == InstanceLock::Outcome::acquired ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(InstanceLock::tryAcquire(scratch.path()).outcome, InstanceLock::Outcome::acquired);

    // A directory that is not there must not look like a lock held by someone else.
    EXPECT_EQ(InstanceLock::tryAcquire(scratch / "missing").outcome,
              InstanceLock::Outcome::unavailable);
}

} // namespace
} // namespace ondrevo
