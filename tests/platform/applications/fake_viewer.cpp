// A stand-in for the viewer: records its process id and arguments next to its own
// executable, then keeps running as a viewer would, until it is ended or a minute passes.
// It is a compiled program because /proc/PID/exe of a script names its interpreter.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The launcher's standard streams belong to the test run; keep none of them open.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }

    const std::string record = std::filesystem::read_symlink("/proc/self/exe").string() + ".args";
    {
        std::ofstream out(record + ".part", std::ios::binary | std::ios::trunc);
        out << getpid() << '\n';
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << '\0';
        }
    }
    // Whole or not at all, for a reader polling for the record.
    std::rename((record + ".part").c_str(), record.c_str());

    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
