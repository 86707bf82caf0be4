/*
 * Takes the module from creation to release with a host that prints its log lines and gives it a
 * steady clock, and exits with the result of `init`.
 */
#include <chrono>
#include <cstdio>

#include <vxmediatrans/vxmediatrans.h>

using namespace VXMediaTrans;

class Host : public ITransModCallback {
public:
    void onTransMessage(TransMessage* message) override {
        if (const auto* line = recordAs<LogEvent>(message)) {
            std::puts(line->m_text);
        }
    }

    u32 getTickCount() override {
        using namespace std::chrono;
        // The cast keeps the low 32 bits, so the count wraps to 0 about every 49.7 days.
        return static_cast<u32>(steady_clock::now().time_since_epoch() / milliseconds(1));
    }
};

int main() {
    Host host;
    const TransModConfig config;

    createVXTransMod();
    ITransMod* module = getVXTransMod();
    const int result = module->init(&host, &config);
    // Join a channel and send requests with module->call(&request) here.
    module->uninit();
    releaseVXTransMod();
    return result;
}
