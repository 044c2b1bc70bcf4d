// The reader when memory runs out while it loads a large database.
//
// The failure is real: a child process gets an address-space limit too small
// for the file, so the allocator itself refuses. AddressSanitizer's operator
// new ends the process on such a refusal instead of throwing as the language
// requires, so this program routes new and delete through malloc and free
// (still checked by the sanitizer) and asks malloc to return null. That is
// why these tests are a program of their own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "HandMadeDatabase.h"
#include "TestSupport.h"
#include "iPadcomponent.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Lists = std::vector<std::string>;

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word;) {
        if (word == "VmSize:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// Runs `body` in a child process that can map only `headroom` more bytes; the
// child's exit code is body's result.
template <class Body>
void WithLittleMemory(std::uint64_t headroom, Body body) {
    EXPECT_EXIT(
        {
            const std::uint64_t inUse = AddressSpaceInUse();
            rlimit limit{};
            if (inUse == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
            limit.rlim_cur = inUse + headroom;
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
            std::_Exit(body());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ReaderMemory, LargeDatabaseThatDoesNotFitKeepsThePreviousLoad) {
    const std::string folder = pxtest::MakeTempFolder("reader-oom") + "/";
    const std::string log = pxtest::MakeTempFolder("reader-oom-log") + "/";
    TiPad iPad;
    iPad.SetLocalFolder(folder);
    iPad.SetLogFolder(log);
    pxtest::WriteFile(folder + "adbp.ant", handmade::Database());
    iPad.LoadPhotoDatabase();
    ASSERT_EQ(iPad.ImageIds, (Lists{"7", "9", "-3"}));

    // As large as the reader takes, and sparse: it costs no disk.
    std::filesystem::resize_file(folder + "adbp.ant", TiPad::MaxDatabaseBytes);
    WithLittleMemory(TiPad::MaxDatabaseBytes / 4, [&] {
        iPad.LoadPhotoDatabase();
        const bool kept = iPad.AlbumNames == Lists{"H\xC3\xA9", "Empty"} && iPad.AlbumMembers.size() == 2 &&
                          iPad.ImageIds == Lists{"7", "9", "-3"} && iPad.ImagePositions.size() == 3 &&
                          iPad.Database == handmade::Database();
        if (!kept) std::fprintf(stderr, "the previous load was not kept\n");
        return kept ? 0 : 1;
    });
    EXPECT_EQ(pxtest::AccessLogValues(log), Lists{"LoadPhotoDatabase:std::bad_alloc"});
}

}  // namespace
