#include "modules/loader/microphone_module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace ondrevo {
namespace {

namespace fs = std::filesystem;

// What a stream's start says, or "" when it returns.
std::string startMessage(Microphone& microphone)
{
    try {
        microphone.start("127.0.0.1", [](const std::string&) {});
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

struct PrivateDirectory {
    fs::path path;
    PrivateDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "ondrevo-module-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~PrivateDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TEST(MicrophoneModule, StreamsComeFromTheModule)
{
    MicrophoneModule module(FIXTURE_MODULE);
    auto first = module.makeMicrophone();
    auto second = module.makeMicrophone();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(startMessage(*first), "a stream of the fixture module");
    EXPECT_EQ(startMessage(*second), "a stream of the fixture module");
}

// A broken install: the stream says what a system without a microphone says, nothing
// crashes, and the next stream tries again.
TEST(MicrophoneModule, WithoutAUsableModuleStartSaysNoMicrophone)
{
    PrivateDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    const fs::path text = directory.path / "text.so";
    {
        std::FILE* file = std::fopen(text.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("not a library\n", file);
        std::fclose(file);
    }
    const fs::path absent = directory.path / "absent.so";
    // The test program itself: an object that loads or not, but exports no entry.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    for (const fs::path& file : {absent, text, program}) {
        MicrophoneModule module(file);
        auto microphone = module.makeMicrophone();
        ASSERT_NE(microphone, nullptr) << file;
        EXPECT_EQ(startMessage(*microphone), "No microphone is available.") << file;
        microphone->stop();
    }

    MicrophoneModule module(absent);
    EXPECT_EQ(startMessage(*module.makeMicrophone()), "No microphone is available.");
    fs::copy_file(FIXTURE_MODULE, absent);
    EXPECT_EQ(startMessage(*module.makeMicrophone()), "a stream of the fixture module");
}

} // namespace
} // namespace ondrevo
