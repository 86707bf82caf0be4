#include "rtmp/rtmp_connection.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/sanitized.h"

namespace VXMediaTrans {
namespace {

#ifdef VX_SANITIZED
/// The sanitizer checks every block already.
struct PageStartAllocations {};
#else
struct Placed {
    void* region = nullptr;
    std::size_t length = 0;
    void* block = nullptr;
};

/// While one lives, the blocks that its thread allocates with `new` each start a page of their
/// own, behind one that cannot be read: a read before such a block faults.
class PageStartAllocations {
public:
    PageStartAllocations() { t_placed = true; }
    ~PageStartAllocations() { t_placed = false; }
    PageStartAllocations(const PageStartAllocations&) = delete;
    PageStartAllocations& operator=(const PageStartAllocations&) = delete;

    static void* allocate(std::size_t size) {
        if (!t_placed) {
            return std::malloc(size == 0 ? 1 : size);
        }
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t length = page + (size + page - 1) / page * page + page;
        void* region =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            return nullptr;
        }
        mprotect(region, page, PROT_NONE);
        const std::lock_guard lock(s_lock);
        for (Placed& slot : s_slots) {
            if (slot.region == nullptr) {
                slot = {region, length, static_cast<char*>(region) + page};
                return slot.block;
            }
        }
        std::abort();  // more blocks than a push allocates
    }

    static void release(void* block) {
        if (block == nullptr) {
            return;
        }
        {
            const std::lock_guard lock(s_lock);
            for (Placed& slot : s_slots) {
                if (slot.block == block) {
                    munmap(slot.region, slot.length);
                    slot = {};
                    return;
                }
            }
        }
        std::free(block);
    }

private:
    static inline thread_local bool t_placed = false;
    static inline std::mutex s_lock;
    static inline std::array<Placed, 4096> s_slots{};
};
#endif

/// Nothing listens there, so a push that gets as far as connecting fails at once.
const std::string kClosedUrl = "rtmp://127.0.0.1:9/live";

std::string everyByte() {
    std::string bytes;
    for (int byte = 1; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

/// Runs the pushes of keys and URLs that a host may give; librtmp's play-path parser looks before
/// a '?' and past a '%'. Each key is longer than a string keeps within itself, so that a read
/// before its block is one that memory checks see.
void pushEveryKey() {
    struct Case {
        const char* name;
        std::string url;
        std::string key;
        RtmpResult result;
    };
    const std::string plain = "abcdefghijklmnopqrstuvwxyz";
    const Case cases[] = {
        {"a plain key", kClosedUrl, plain, RtmpResult::kConnectError},
        {"'?' first", kClosedUrl, "?" + plain, RtmpResult::kConnectError},
        {"'?' second", kClosedUrl, "a?" + plain, RtmpResult::kConnectError},
        {"'?' third", kClosedUrl, "ab?" + plain, RtmpResult::kConnectError},
        {"'?' fourth", kClosedUrl, "abc?" + plain, RtmpResult::kConnectError},
        {"'?' of a server list", kClosedUrl, "?slist=a?b&" + plain, RtmpResult::kConnectError},
        {"an extension before '?'", kClosedUrl, ".mp4?" + plain, RtmpResult::kConnectError},
        {"'%' last", kClosedUrl, plain + "%", RtmpResult::kConnectError},
        {"'%' with one digit", kClosedUrl, plain + "%4", RtmpResult::kConnectError},
        {"'%' with no digit", kClosedUrl, "%zz" + plain, RtmpResult::kConnectError},
        {"every byte", kClosedUrl, everyByte(), RtmpResult::kConnectError},
        {"a NUL", kClosedUrl, plain + std::string(1, '\0') + plain, RtmpResult::kInvalidStream},
        {"64 KiB", kClosedUrl, std::string(64 * 1024, 'k'), RtmpResult::kInvalidStream},
        {"64 KiB of '?'", kClosedUrl, std::string(64 * 1024, '?'), RtmpResult::kInvalidStream},
        {"'?' first in the URL's tail", kClosedUrl + "/?" + plain, "", RtmpResult::kConnectError},
        {"64 KiB of URL tail", kClosedUrl + "/" + std::string(64 * 1024, 'u'), "",
         RtmpResult::kInvalidStream},
        {"a NUL in the URL", kClosedUrl + std::string(1, '\0') + "/x", plain, RtmpResult::kBadUrl},
    };
    RtmpConnection connection;
    for (const Case& push : cases) {
        SCOPED_TRACE(push.name);
        EXPECT_EQ(connection.connect(push.url, push.key), push.result);
        connection.close();
    }
}

// A push with each key and URL fails as it should, and none is read outside itself: each block
// that the push allocates starts a page whose predecessor cannot be read, and the
// address-sanitized build sees librtmp's string calls.
TEST(RtmpConnection, NoStreamKeyOrUrlIsReadOutsideItself) {
    [[maybe_unused]] const PageStartAllocations placed;
    pushEveryKey();
}

// librtmp sets up its TLS context in the first RTMP_Init of a process, unguarded: pushes that
// began at once each made one, and all but the last were lost, as the address-sanitized build's
// leak check at the exit of this test tells.
TEST(RtmpConnection, PushesThatBeginAtOnceShareOneSetUpOfTheLibrary) {
    constexpr std::ptrdiff_t kPushes = 8;
    std::latch ready(kPushes);
    std::vector<std::jthread> pushes;
    for (std::ptrdiff_t push = 0; push < kPushes; ++push) {
        pushes.emplace_back([&ready] {
            RtmpConnection connection;
            ready.arrive_and_wait();
            EXPECT_EQ(connection.connect(kClosedUrl, "key"), RtmpResult::kConnectError);
        });
    }
}

}  // namespace
}  // namespace VXMediaTrans

#ifndef VX_SANITIZED
void* operator new(std::size_t size) {
    if (void* block = VXMediaTrans::PageStartAllocations::allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    VXMediaTrans::PageStartAllocations::release(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept {
    VXMediaTrans::PageStartAllocations::release(block);
}
#endif
