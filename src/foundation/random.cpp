#include "foundation/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace VXMediaTrans {
namespace {

std::mutex g_mutex;

std::mt19937& generator() {
    // The clock's finest unit keeps clients that start in the same second apart.
    static std::mt19937 s_generator(
        static_cast<u32>(std::chrono::system_clock::now().time_since_epoch().count()));
    return s_generator;
}

}  // namespace

u32 randomNumber() {
    return randomUint32() % (kRandomMax + 1);
}

u32 randomBelow(u32 bound) {
    return bound == 0 ? 0 : randomNumber() % bound;
}

u32 randomUint32() {
    const std::lock_guard lock(g_mutex);
    return static_cast<u32>(generator()());
}

void seedRandom(u32 seed) {
    const std::lock_guard lock(g_mutex);
    generator().seed(seed);
}

}  // namespace VXMediaTrans
