#pragma once

// Grading played audio by how much of it was lost, and in how long runs.

#include <span>

#include "audio/downlink/stats/audio_receive_records.h"

namespace VXMediaTrans {

class StringBuilder;

enum class AudioKpiLevel : u32 { kFlawless, kGood, kNormal, kBad, kUnknown = 0xffff };

const char* kpiLevelName(AudioKpiLevel level);
/// `strict` is for the codec that conceals losses worst.
AudioKpiLevel gradeAudio(const AudioMinuteRecord& record, bool strict);
/// The level of the worst minute, or "bad" when every one comes close. `text` gets the details.
AudioKpiLevel computeFiveMinuteKpi(std::span<const AudioMinuteRecord> minutes, bool strict,
                                   StringBuilder& text);

}  // namespace VXMediaTrans
