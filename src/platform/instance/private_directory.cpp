#include "platform/instance/private_directory.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ondrevo::private_directory {

namespace {

bool isAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

} // namespace

bool isPrivate(const std::string& path)
{
    // The checks are made on the opened directory, so that the path cannot be swapped for a
    // link between looking at it and trusting it; O_NOFOLLOW refuses a final symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info = {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    return known && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::string> resolve(const char* runtimeDirectory, const char* temporaryDirectory)
{
    if (isAbsolute(runtimeDirectory) && isPrivate(runtimeDirectory)) {
        return std::string(runtimeDirectory);
    }

    std::string base = isAbsolute(temporaryDirectory) ? temporaryDirectory : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const std::string own =
        (base == "/" ? std::string() : base) + "/ondrevo-" + std::to_string(::geteuid());
    // An existing entry is kept only if it passes the same checks: one made by someone else
    // (a squatter in a shared /tmp) is refused, never adopted or removed.
    if (::mkdir(own.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivate(own)) {
        return std::nullopt;
    }
    return own;
}

std::optional<std::string> resolve()
{
    return resolve(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
}

} // namespace ondrevo::private_directory
