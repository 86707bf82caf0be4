#pragma once

#include <span>

#include <vxmediatrans/types.h>

/// Writes each speaker's AAC into a file of its own while the host asks for dumps. Any thread may
/// call it.
namespace VXMediaTrans::AudioDump {

/// `frameFormat` is only logged.
void write(u64 speakerUid, u32 frameFormat, std::span<const u8> frame);
void closeAll();

}  // namespace VXMediaTrans::AudioDump
