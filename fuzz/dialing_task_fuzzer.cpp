// Reads the input as the JSON text of a dialing test.

#include <cstdint>

#include "foundation/text/time_text.h"
#include "net/dialing/test_task_param.h"

using namespace VXMediaTrans;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (const auto task = parseTestContent({reinterpret_cast<const char*>(data), size}, 1)) {
        parseDateTime(task->m_startTime);
        parseDateTime(task->m_endTime);
    }
    return 0;
}
